import { memo } from 'react';
import { Handle, Position, useConnection, type NodeProps } from '@xyflow/react';
import { useCatalog } from '../app/catalog';
import { StatusBadge } from '../runs/StatusBadge';
import { toggleCollapsed, useEditor, type CardNode } from './editor';
import { portAccepts } from './portTypes';

interface Dragging {
  nodeId: string | null;
  handleId: string | null;
  side: 'source' | 'target' | null;
}

const noDrag = (): Dragging => ({ nodeId: null, handleId: null, side: null });

// One node on the canvas: its name and type, status, ports with their declared types, and the
// failure text of a failed run. While an edge is dragged, ports it cannot join are dimmed.
export const NodeCard = memo(function NodeCard({ id, data, selected }: NodeProps<CardNode>) {
  const info = useEditor((s) => s.nodes[id]);
  const run = useEditor((s) => s.run.nodes[id]);
  const collapsed = useEditor((s) => s.collapsed.includes(id));
  const type = useCatalog((s) => s.types[data.nodeType]);
  const dragging = useConnection<CardNode, Dragging>((c) =>
    c.inProgress ? { nodeId: c.fromHandle.nodeId, handleId: c.fromHandle.id ?? null, side: c.fromHandle.type } : noDrag(),
  );
  const fromNodeType = useEditor((s) => (dragging.nodeId ? s.nodes[dragging.nodeId]?.node_type : undefined));
  const fromInfo = useCatalog((s) => (fromNodeType ? s.types[fromNodeType] : undefined));
  const fromSchema = dragging.side === 'source' ? fromInfo?.output_schema : fromInfo?.input_schema;
  const fromType = dragging.handleId ? (fromSchema?.[dragging.handleId] ?? null) : null;

  const inputs = Object.entries(type?.input_schema ?? {});
  const outputs = Object.entries(type?.output_schema ?? {});
  const active = dragging.side !== null && fromType !== null;
  const self = dragging.nodeId === id;
  const inputDim = (inputType: string) => active && (self || dragging.side !== 'source' || !portAccepts(fromType as string, inputType));
  const outputDim = (outputType: string) => active && (self || dragging.side !== 'target' || !portAccepts(outputType, fromType as string));

  const status = run?.status ?? 'pending';
  const pending = data.pending;
  const classes = ['card', `card-${status}`, selected ? 'card-selected' : '', pending ? `card-${pending}` : '', collapsed ? 'card-collapsed' : ''];

  return (
    <div className={classes.filter(Boolean).join(' ')} data-testid={`node-${id}`} data-node-type={data.nodeType}>
      <div className="card-head">
        <button
          type="button"
          className="card-toggle nodrag"
          aria-label={collapsed ? 'Expand node' : 'Collapse node'}
          aria-expanded={!collapsed}
          onClick={() => toggleCollapsed(id)}
          data-testid={`node-collapse-${id}`}
        >
          {collapsed ? '▸' : '▾'}
        </button>
        <div className="card-title">
          <div className="card-name" title={info?.name}>
            {info?.name ?? (pending === 'adding' ? 'Adding…' : id)}
          </div>
          <div className="card-type">{type?.name ?? data.nodeType}</div>
        </div>
      </div>
      <div className="card-status">
        <StatusBadge state={run} testId={`node-status-${id}`} />
      </div>
      {collapsed ? (
        <div className="card-collapsed-ports">
          {inputs.map(([key]) => (
            <Handle key={`in-${key}`} type="target" position={Position.Left} id={key} className="port-handle" data-testid={`port-${id}-in-${key}`} />
          ))}
          {outputs.map(([key]) => (
            <Handle key={`out-${key}`} type="source" position={Position.Right} id={key} className="port-handle" data-testid={`port-${id}-out-${key}`} />
          ))}
        </div>
      ) : (
        <div className="card-ports">
          <div className="ports ports-in">
            {inputs.map(([key, t]) => (
              <div key={key} className={`port port-in${inputDim(t) ? ' port-dim' : ''}`} title={`${key}: ${t}`}>
                <Handle type="target" position={Position.Left} id={key} className="port-handle" data-testid={`port-${id}-in-${key}`} />
                <span className="port-key">{key}</span>
                <span className="port-type">{t}</span>
              </div>
            ))}
          </div>
          <div className="ports ports-out">
            {outputs.map(([key, t]) => (
              <div key={key} className={`port port-out${outputDim(t) ? ' port-dim' : ''}`} title={`${key}: ${t}`}>
                <span className="port-type">{t}</span>
                <span className="port-key">{key}</span>
                <Handle type="source" position={Position.Right} id={key} className="port-handle" data-testid={`port-${id}-out-${key}`} />
              </div>
            ))}
          </div>
        </div>
      )}
      {status === 'failed' && run?.error && !collapsed && (
        <div className="card-error" data-testid={`node-error-${id}`}>
          {run.error}
        </div>
      )}
    </div>
  );
});
