import { useState } from 'react';
import { matchesSearch, useCatalog } from '../app/catalog';
import type { NodeTypeInfo } from '../api/client';

export const NODE_TYPE_MIME = 'application/x-ombrel-node-type';

// The node catalog by group, searchable over names, descriptions and tags. Items are dragged
// onto the canvas, or added at the middle of the view with a click or Enter.
export function Palette({ onAdd }: { onAdd: (nodeType: string) => void }) {
  const { groups, loaded, error } = useCatalog();
  const [query, setQuery] = useState('');
  const [closed, setClosed] = useState<string[]>([]);
  const shown = groups.map(([group, list]) => [group, list.filter((info) => matchesSearch(info, query))] as [string, NodeTypeInfo[]]).filter(([, list]) => list.length > 0);

  return (
    <div className="palette" data-testid="palette">
      <input className="palette-search" type="search" placeholder="Search node types" aria-label="Search node types" value={query} onChange={(e) => setQuery(e.target.value)} data-testid="palette-search" />
      {error && <p className="error-text">{error}</p>}
      {!loaded && !error && <p className="muted">Loading the catalog…</p>}
      {loaded && shown.length === 0 && <p className="muted">No node type matches.</p>}
      {shown.map(([group, list]) => {
        const open = query.trim() !== '' || !closed.includes(group);
        return (
          <section key={group} className="palette-group" data-testid={`palette-group-${group}`}>
            <button type="button" className="palette-group-head" aria-expanded={open} onClick={() => setClosed(open ? [...closed, group] : closed.filter((g) => g !== group))}>
              <span aria-hidden="true">{open ? '▾' : '▸'}</span> {group} <span className="muted">({list.length})</span>
            </button>
            {open &&
              list.map((info) => (
                <div
                  key={info.node_type}
                  className="palette-item"
                  role="button"
                  tabIndex={0}
                  draggable
                  title={`${info.description}\n\nTags: ${(info.tags ?? []).join(', ') || 'none'}`}
                  data-testid={`palette-item-${info.node_type}`}
                  onDragStart={(e) => {
                    e.dataTransfer.setData(NODE_TYPE_MIME, info.node_type);
                    e.dataTransfer.setData('text/plain', info.node_type);
                    e.dataTransfer.effectAllowed = 'copy';
                  }}
                  onDoubleClick={() => onAdd(info.node_type)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') onAdd(info.node_type);
                  }}
                >
                  <div className="palette-name">{info.name}</div>
                  <div className="palette-desc">{info.description}</div>
                </div>
              ))}
          </section>
        );
      })}
      <p className="muted small">Drag a type onto the canvas, double-click it, or press Tab on the canvas to search.</p>
    </div>
  );
}
