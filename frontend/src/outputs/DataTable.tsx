import { useMemo, useRef, useState, type UIEvent } from 'react';
import { notify } from '../app/notices';
import { columnsOf, rowsAsText, sortedRows, visibleRange, type ParameterJson, type SortOrder } from './dataset';

const ROW_HEIGHT = 24;
const COLUMN_WIDTH = 112;
const VIEW_HEIGHT = 360;

export interface TableSource {
  name?: string;
  column_ids: number[];
  data: (number | null)[][];
  registry?: { parameters: ParameterJson[] };
  parameters?: ParameterJson[];
}

function cell(value: number | null | undefined): string {
  if (value === null || value === undefined || Number.isNaN(value)) return '';
  return Number.isInteger(value) ? String(value) : String(Number(value.toPrecision(6)));
}

// A data set as a table that draws only the rows in view, so 100 000 designs scroll as
// smoothly as ten. Click a header to sort (again to reverse, a third time to restore); click
// rows (Shift for a range) to choose what Copy takes; with no rows chosen it takes all.
export function DataTable({ set }: { set: TableSource }) {
  const parameters = set.parameters ?? set.registry?.parameters ?? [];
  const columns = useMemo(() => columnsOf({ column_ids: set.column_ids, data: set.data, parameters }), [set, parameters]);
  const [order, setOrder] = useState<SortOrder>(null);
  const rows = useMemo(() => sortedRows(set.data, order), [set.data, order]);
  const [scrollTop, setScrollTop] = useState(0);
  const [chosen, setChosen] = useState<Set<number>>(new Set());
  const anchor = useRef<number | null>(null);
  const { first, last } = visibleRange(scrollTop, VIEW_HEIGHT, ROW_HEIGHT, rows.length);

  const sortBy = (column: number) => {
    setOrder((o) => (!o || o.column !== column ? { column, descending: false } : !o.descending ? { column, descending: true } : null));
  };

  const choose = (position: number, range: boolean) => {
    const row = rows[position] as number;
    setChosen((current) => {
      const next = new Set(range ? current : []);
      if (range && anchor.current !== null) {
        const [a, b] = [Math.min(anchor.current, position), Math.max(anchor.current, position)];
        for (let i = a; i <= b; i += 1) next.add(rows[i] as number);
      } else if (current.has(row) && current.size === 1) {
        next.clear();
      } else {
        next.add(row);
      }
      return next;
    });
    if (!range) anchor.current = position;
  };

  const copy = async () => {
    const picked = chosen.size > 0 ? rows.filter((r) => chosen.has(r)) : rows;
    const text = rowsAsText(columns, set.data, picked);
    try {
      await navigator.clipboard.writeText(text);
      notify('success', `Copied ${picked.length} row${picked.length === 1 ? '' : 's'}`, 'Tab-separated, with a header line.');
    } catch {
      notify('error', 'The rows were not copied', 'The browser refused access to the clipboard.');
    }
  };

  const template = `repeat(${columns.length}, ${COLUMN_WIDTH}px)`;
  const width = columns.length * COLUMN_WIDTH;
  return (
    <div className="data-table" data-testid="dataset-table" data-rows={rows.length}>
      <div className="data-table-bar">
        <span>
          {set.name && <strong>{set.name}: </strong>}
          {rows.length.toLocaleString()} designs × {columns.length} columns
        </span>
        <span>
          {chosen.size > 0 && <span className="muted small">{chosen.size} chosen · </span>}
          <button type="button" onClick={() => void copy()} data-testid="dataset-copy">
            Copy {chosen.size > 0 ? 'chosen rows' : 'all'}
          </button>
        </span>
      </div>
      <div className="data-table-scroll" style={{ height: VIEW_HEIGHT + ROW_HEIGHT * 2 }} onScroll={(e: UIEvent<HTMLDivElement>) => setScrollTop(e.currentTarget.scrollTop)} role="grid" aria-rowcount={rows.length + 1} aria-colcount={columns.length}>
        <div className="data-table-head" style={{ gridTemplateColumns: template, width }} role="row">
          {columns.map((c) => {
            const sorted = order?.column === c.index;
            return (
              <button
                key={c.index}
                type="button"
                role="columnheader"
                aria-sort={sorted ? (order?.descending ? 'descending' : 'ascending') : 'none'}
                className="data-table-th"
                onClick={() => sortBy(c.index)}
                data-testid={`dataset-col-${c.name}`}
                title={`${c.name}: ${c.kind}${c.unit ? `, ${c.unit}` : ''}; ${c.missing} missing. Click to sort.`}
              >
                <span className="th-name">
                  {c.name}
                  {sorted ? (order?.descending ? ' ▼' : ' ▲') : ''}
                </span>
                <span className="th-meta">
                  {c.kind}
                  {c.unit ? ` [${c.unit}]` : ''} · {c.missing} missing
                </span>
              </button>
            );
          })}
        </div>
        <div style={{ height: rows.length * ROW_HEIGHT, position: 'relative', width }}>
          {rows.slice(first, last).map((r, i) => {
            const position = first + i;
            const row = set.data[r] ?? [];
            return (
              <div
                key={r}
                role="row"
                aria-rowindex={position + 2}
                aria-selected={chosen.has(r)}
                className={chosen.has(r) ? 'data-table-row chosen' : 'data-table-row'}
                style={{ top: position * ROW_HEIGHT, height: ROW_HEIGHT, gridTemplateColumns: template, width }}
                onClick={(e) => choose(position, e.shiftKey)}
                data-testid="dataset-row"
              >
                {columns.map((c) => {
                  const text = cell(row[c.index]);
                  return (
                    <span key={c.index} role="gridcell" className={text === '' ? 'missing' : ''}>
                      {text === '' ? '–' : text}
                    </span>
                  );
                })}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
