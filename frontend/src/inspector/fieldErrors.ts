// Puts the service's refusal of a configuration on the fields it names.
//
//   const { fields, general } = fieldErrors(error.detail);
//   fields['bounds.0.lower']   // ["Input should be a valid number"]
//
// The service refuses a configuration in one of two forms: a 400 whose text carries the
// record's messages ("Failed to add node: 2 validation errors for BoundsFilterConfig\n
// bounds.0.lower\n  Input should be a valid number [type=float_type]\n..."), or a 422 list of
// {loc, msg} whose loc starts with body, config. What names no field stays a general message.
import { recordMessages, type ValidationItem } from '../api/errors';

export interface FieldErrors {
  fields: Record<string, string[]>;
  general: string[];
}

function add(into: Record<string, string[]>, path: string, message: string): void {
  (into[path] ??= []).push(message);
}

function fromRecordText(text: string): FieldErrors | null {
  const record = recordMessages(text);
  if (!record) return null;
  const fields: Record<string, string[]> = {};
  const general: string[] = record.lead ? [record.lead] : [];
  for (const [path, message] of record.items) {
    if (path) add(fields, path, message);
    else general.push(message);
  }
  return { fields, general };
}

function fromValidationList(items: ValidationItem[]): FieldErrors {
  const fields: Record<string, string[]> = {};
  const general: string[] = [];
  for (const item of items) {
    const loc = item.loc.map(String);
    if (loc[0] === 'body' && loc[1] === 'config' && loc.length > 2) add(fields, loc.slice(2).join('.'), item.msg);
    else general.push(loc.length > 0 ? `${loc.filter((part) => part !== 'body').join('.')}: ${item.msg}` : item.msg);
  }
  return { fields, general };
}

export function fieldErrors(detail: string | ValidationItem[]): FieldErrors {
  if (Array.isArray(detail)) return fromValidationList(detail);
  return fromRecordText(detail) ?? { fields: {}, general: [detail] };
}

// The messages for one field and everything below it (a list's rows), for fields that show
// their rows' errors in one place.
export function errorsUnder(errors: Record<string, string[]>, path: string): string[] {
  const out: string[] = [];
  for (const [key, messages] of Object.entries(errors)) {
    if (key === path || key.startsWith(`${path}.`)) out.push(...messages);
  }
  return out;
}
