// The JSON form of a data set, as node outputs carry it (the outputs answer types its `data`
// as any value, so the shape is checked here before a table is made of it), and the table's
// columns: the design id first, then one per parameter, with type and missing count.

export interface ParameterJson {
  id: number;
  name: string;
  type: string;
  lower_bound?: number | null;
  upper_bound?: number | null;
  unit?: string | null;
  is_objective?: boolean;
  is_constraint?: boolean;
}

export interface DataSetJson {
  type: string;
  name: string;
  description?: string | null;
  n_designs?: number;
  column_ids: number[];
  data: (number | null)[][];
  registry: { parameters: ParameterJson[] };
}

export function isDataSetJson(value: unknown): value is DataSetJson {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Partial<DataSetJson>;
  return Array.isArray(v.data) && Array.isArray(v.column_ids) && typeof v.registry === 'object' && v.registry !== null && Array.isArray(v.registry.parameters);
}

export interface Column {
  index: number;
  name: string;
  // "id", "design variable", "objective", "constraint" or "evaluation".
  kind: string;
  unit: string | null;
  missing: number;
}

function kindOf(p: ParameterJson | undefined): string {
  if (!p) return 'unknown';
  if (p.type === 'design_variable') return 'design variable';
  if (p.is_objective) return 'objective';
  if (p.is_constraint) return 'constraint';
  return 'evaluation';
}

export function columnsOf(set: { column_ids: number[]; data: (number | null)[][]; parameters: ParameterJson[] }): Column[] {
  const byId = new Map(set.parameters.map((p) => [p.id, p]));
  const missing = new Array<number>(set.column_ids.length).fill(0);
  for (const row of set.data) {
    for (let c = 0; c < set.column_ids.length; c += 1) {
      const v = row[c];
      if (v === null || v === undefined || Number.isNaN(v)) missing[c] = (missing[c] ?? 0) + 1;
    }
  }
  return set.column_ids.map((id, index) => {
    if (index === 0 && id === 0) return { index, name: 'id', kind: 'id', unit: null, missing: missing[index] ?? 0 };
    const p = byId.get(id);
    return { index, name: p?.name ?? `column ${id}`, kind: kindOf(p), unit: p?.unit ?? null, missing: missing[index] ?? 0 };
  });
}

export type SortOrder = { column: number; descending: boolean } | null;

// Row indexes in display order. Missing values sort last in both directions.
export function sortedRows(data: (number | null)[][], order: SortOrder): number[] {
  const rows = data.map((_, i) => i);
  if (!order) return rows;
  const { column, descending } = order;
  const sign = descending ? -1 : 1;
  rows.sort((a, b) => {
    const x = data[a]?.[column];
    const y = data[b]?.[column];
    const xMissing = x === null || x === undefined || Number.isNaN(x);
    const yMissing = y === null || y === undefined || Number.isNaN(y);
    if (xMissing || yMissing) return xMissing === yMissing ? a - b : xMissing ? 1 : -1;
    return x === y ? a - b : (x < y ? -1 : 1) * sign;
  });
  return rows;
}

// Tab-separated text of the rows, with a header line, as spreadsheets paste it.
export function rowsAsText(columns: Column[], data: (number | null)[][], rows: number[]): string {
  const lines = [columns.map((c) => c.name).join('\t')];
  for (const r of rows) {
    const row = data[r] ?? [];
    lines.push(columns.map((c) => { const v = row[c.index]; return v === null || v === undefined || Number.isNaN(v) ? '' : String(v); }).join('\t'));
  }
  return lines.join('\n');
}

// The visible slice of a virtual list of fixed-height rows.
export function visibleRange(scrollTop: number, viewHeight: number, rowHeight: number, count: number, overscan = 10): { first: number; last: number } {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + overscan);
  return { first, last };
}
