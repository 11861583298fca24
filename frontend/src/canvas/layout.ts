// The canvas layout of a workflow as the UI store keeps it, under `layout:{workflow_id}`:
// node positions, collapsed nodes and the viewport. The service keeps no positions, so this
// is the only record of where a person put things.
//
//   const text = serializeLayout({ positions, collapsed, viewport });
//   const layout = parseLayout(text);                // null for text that is not a layout
//   const { positions, missing } = restorePositions(layout, nodeIds);

import type { Position } from './history';

export interface Viewport {
  x: number;
  y: number;
  zoom: number;
}

export interface Layout {
  positions: Record<string, Position>;
  collapsed: string[];
  viewport: Viewport | null;
}

const VERSION = 1;

export function layoutKey(workflowId: string): string {
  return `layout:${workflowId}`;
}

export function emptyLayout(): Layout {
  return { positions: {}, collapsed: [], viewport: null };
}

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function serializeLayout(layout: Layout): string {
  const positions: Record<string, [number, number]> = {};
  for (const [id, p] of Object.entries(layout.positions)) positions[id] = [Math.round(p.x), Math.round(p.y)];
  return JSON.stringify({ version: VERSION, positions, collapsed: layout.collapsed, viewport: layout.viewport });
}

// Reads a stored layout. Entries that are not what they should be are left out one by one, so
// one damaged entry costs one position, not the layout.
export function parseLayout(text: string): Layout | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const raw = value as { version?: unknown; positions?: unknown; collapsed?: unknown; viewport?: unknown };
  if (raw.version !== VERSION) return null;
  const layout = emptyLayout();
  if (typeof raw.positions === 'object' && raw.positions !== null) {
    for (const [id, p] of Object.entries(raw.positions as Record<string, unknown>)) {
      if (Array.isArray(p) && p.length === 2 && finite(p[0]) && finite(p[1])) layout.positions[id] = { x: p[0], y: p[1] };
    }
  }
  if (Array.isArray(raw.collapsed)) layout.collapsed = raw.collapsed.filter((id): id is string => typeof id === 'string');
  const v = raw.viewport as Partial<Viewport> | null | undefined;
  if (v && finite(v.x) && finite(v.y) && finite(v.zoom) && v.zoom > 0) layout.viewport = { x: v.x, y: v.y, zoom: v.zoom };
  return layout;
}

// The saved positions of the workflow's nodes, and the nodes that have none (added elsewhere,
// or before the layout was saved), which the caller lays out. Entries of nodes that are gone
// are dropped.
export function restorePositions(layout: Layout | null, nodeIds: string[]): { layout: Layout; missing: string[] } {
  const restored = emptyLayout();
  const missing: string[] = [];
  const known = new Set(nodeIds);
  for (const id of nodeIds) {
    const p = layout?.positions[id];
    if (p) restored.positions[id] = p;
    else missing.push(id);
  }
  restored.collapsed = (layout?.collapsed ?? []).filter((id) => known.has(id));
  restored.viewport = layout?.viewport ?? null;
  return { layout: restored, missing };
}
