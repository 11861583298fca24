// Turns every way a request can fail into one error with a sentence a person can read.
//
// The service answers a refusal as {"detail": "text"}, request validation as {"detail":
// [{loc, msg, type}]}, and an unexpected failure as plain text with status 500. A request that
// never reached the service (network down, service stopped) has status 0.

export interface ValidationItem {
  loc: (string | number)[];
  msg: string;
  type: string;
}

export class ApiError extends Error {
  readonly status: number;
  // The refusal's text, or the validation list of a 422.
  readonly detail: string | ValidationItem[];

  constructor(status: number, detail: string | ValidationItem[]) {
    super(describeFailure(status, detail));
    this.name = 'ApiError';
    this.status = status;
    this.detail = detail;
  }

  get unreachable(): boolean {
    return this.status === 0;
  }
}

function isValidationList(value: unknown): value is ValidationItem[] {
  return (
    Array.isArray(value) &&
    value.every((item) => typeof item === 'object' && item !== null && 'msg' in item && 'loc' in item)
  );
}

// The `detail` of an error body, whatever shape the body has.
export function detailOf(body: unknown): string | ValidationItem[] {
  if (typeof body === 'string') return body.trim();
  if (typeof body === 'object' && body !== null && 'detail' in body) {
    const detail = (body as { detail: unknown }).detail;
    if (typeof detail === 'string') return detail;
    if (isValidationList(detail)) return detail;
    return JSON.stringify(detail);
  }
  return body === undefined || body === null ? '' : JSON.stringify(body);
}

// "body > config > threshold" style paths read badly; the last names are what a person knows.
function locationText(loc: (string | number)[]): string {
  const parts = loc.filter((part) => part !== 'body' && part !== 'query' && part !== 'path');
  return parts.join('.');
}

// The record messages inside a refusal's text ("Failed to add node: 2 validation errors for
// BoundsFilterConfig\nbounds.0.lower\n  Input should be a valid number [type=float_type]..."):
// the lead before the count, and each message with the field path it names.
export function recordMessages(text: string): { lead: string; items: [string | null, string][] } | null {
  const lines = text.split('\n');
  const header = /^(.*?)(\d+) validation errors? for (\S+)\s*$/.exec(lines[0] ?? '');
  if (!header) return null;
  const items: [string | null, string][] = [];
  let path: string | null = null;
  for (const line of lines.slice(1)) {
    if (line.trim() === '') continue;
    if (!/^\s/.test(line)) {
      path = line.trim();
      continue;
    }
    items.push([path, line.trim().replace(/\s*\[type=[^\]]*\]\s*$/, '')]);
  }
  return { lead: (header[1] ?? '').replace(/:\s*$/, '').trim(), items };
}

export function describeFailure(status: number, detail: string | ValidationItem[]): string {
  if (status === 0) return 'The service cannot be reached. Check that it is running.';
  if (Array.isArray(detail)) {
    const lines = detail.map((item) => {
      const where = locationText(item.loc);
      return where ? `${where}: ${item.msg}` : item.msg;
    });
    return lines.join('\n') || `The request was refused (${status}).`;
  }
  if (status >= 500 && !detail) return `The service failed while answering (${status}).`;
  if (status >= 500 && detail === 'Internal Server Error') {
    return 'The service failed while answering (500). Its log has the details.';
  }
  const record = recordMessages(detail);
  if (record) {
    const items = record.items.map(([path, message]) => (path ? `${path}: ${message}` : message));
    return [record.lead ? `${record.lead}:` : '', ...items].filter(Boolean).join('\n');
  }
  return detail || `The request was refused (${status}).`;
}

export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
