import { useEffect, useMemo, useRef, useState } from 'react';
import { matchesSearch, useCatalog } from '../app/catalog';
import type { NodeTypeInfo } from '../api/client';
import { portAccepts } from './portTypes';

export interface QuickAddRequest {
  // Where the menu opens on the screen, and where the node goes on the canvas.
  screen: { x: number; y: number };
  flow: { x: number; y: number };
  // A drag off a port: offer only types that can join it.
  from?: { nodeId: string; key: string; side: 'source' | 'target'; type: string };
}

function fits(info: NodeTypeInfo, from: QuickAddRequest['from']): boolean {
  if (!from) return true;
  if (from.side === 'source') return Object.values(info.input_schema).some((t) => portAccepts(from.type, t));
  return Object.values(info.output_schema).some((t) => portAccepts(t, from.type));
}

// A search box over the catalog; Enter adds the highlighted type, Escape closes.
export function QuickAdd({ request, onPick, onClose }: { request: QuickAddRequest; onPick: (nodeType: string) => void; onClose: () => void }) {
  const groups = useCatalog((s) => s.groups);
  const [query, setQuery] = useState('');
  const [index, setIndex] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const items = useMemo(
    () => groups.flatMap(([, list]) => list).filter((info) => matchesSearch(info, query) && fits(info, request.from)),
    [groups, query, request.from],
  );
  useEffect(() => input.current?.focus(), []);
  useEffect(() => setIndex(0), [query]);

  return (
    <div className="quick-add-backdrop" onMouseDown={onClose}>
      <div
        className="quick-add"
        style={{ left: Math.min(request.screen.x, window.innerWidth - 340), top: Math.min(request.screen.y, window.innerHeight - 320) }}
        onMouseDown={(e) => e.stopPropagation()}
        data-testid="quick-add"
      >
        <input
          ref={input}
          value={query}
          placeholder={request.from ? `Add a node that joins ${request.from.key}` : 'Add a node…'}
          aria-label="Search node types to add"
          onChange={(e) => setQuery(e.target.value)}
          data-testid="quick-add-input"
          onKeyDown={(e) => {
            if (e.key === 'ArrowDown') {
              e.preventDefault();
              setIndex((i) => Math.min(i + 1, items.length - 1));
            } else if (e.key === 'ArrowUp') {
              e.preventDefault();
              setIndex((i) => Math.max(i - 1, 0));
            } else if (e.key === 'Enter') {
              e.preventDefault();
              const item = items[index];
              if (item) onPick(item.node_type);
            } else if (e.key === 'Escape') {
              e.preventDefault();
              onClose();
            }
          }}
        />
        <ul role="listbox" aria-label="Node types">
          {items.map((info, i) => (
            <li
              key={info.node_type}
              role="option"
              aria-selected={i === index}
              className={i === index ? 'active' : ''}
              onMouseEnter={() => setIndex(i)}
              onClick={() => onPick(info.node_type)}
              data-testid={`quick-add-item-${info.node_type}`}
            >
              <strong>{info.name}</strong> <span className="muted">{info.group}</span>
              <div className="small muted">{info.description}</div>
            </li>
          ))}
          {items.length === 0 && <li className="muted">No node type fits.</li>}
        </ul>
      </div>
    </div>
  );
}
