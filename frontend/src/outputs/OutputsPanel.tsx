import { lazy, Suspense, useEffect, useState } from 'react';
import { api, call, type NodeInfo } from '../api/client';
import { messageOf } from '../api/errors';
import { useEditor } from '../canvas/editor';
import { DataTable } from './DataTable';
import { JsonView } from './JsonView';
import { SurrogatePanel } from './SurrogatePanel';
import { isDataSetJson } from './dataset';

// plotly.js is large; it is fetched only when a figure is shown.
const PlotFigure = lazy(() => import('./PlotFigure'));

interface OutputEntry {
  created_at: string;
  has_data: boolean;
  data: unknown;
}

export function isFigure(value: unknown): value is { data: unknown[]; layout?: Record<string, unknown> } {
  return typeof value === 'object' && value !== null && Array.isArray((value as { data?: unknown }).data) && typeof (value as { layout?: unknown }).layout === 'object';
}

function OutputView({ node, outputKey, entry }: { node: NodeInfo; outputKey: string; entry: OutputEntry }) {
  if (!entry.has_data) return <p className="muted">This output holds no value.</p>;
  if (isDataSetJson(entry.data)) return <DataTable set={entry.data} />;
  if (isFigure(entry.data)) {
    return (
      <Suspense fallback={<p className="muted">Loading the plotting library…</p>}>
        <PlotFigure figure={entry.data} />
      </Suspense>
    );
  }
  if (node.node_type === 'smt_surrogate' && outputKey === 'metrics') return <SurrogatePanel node={node} metrics={entry.data} />;
  return <JsonView value={entry.data} />;
}

// Every output of the selected node, one tab per output key, each shown as what it is.
export function OutputsPanel({ node }: { node: NodeInfo }) {
  const workflowId = useEditor((s) => s.workflowId);
  const status = useEditor((s) => s.run.nodes[node.node_id]?.status);
  const [outputs, setOutputs] = useState<Record<string, OutputEntry> | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [active, setActive] = useState<string | null>(null);
  const version = `${node.has_outputs}:${node.execution_time}:${status}`;

  useEffect(() => {
    if (!workflowId || !node.has_outputs || status === 'running') return;
    let live = true;
    setError(null);
    call(api.GET('/workflows/{workflow_id}/nodes/{node_id}/outputs', { params: { path: { workflow_id: workflowId, node_id: node.node_id } } })).then(
      (answer) => {
        if (!live) return;
        // Asked without an output key, the answer is the all-outputs form.
        const all = ('outputs' in answer ? answer.outputs : {}) as Record<string, OutputEntry>;
        setOutputs(all);
        setActive((current) => (current && all[current] ? current : (Object.keys(all)[0] ?? null)));
      },
      (failure) => live && setError(messageOf(failure)),
    );
    return () => {
      live = false;
    };
  }, [workflowId, node.node_id, version]);

  if (!node.has_outputs) return <p className="muted">No outputs yet. Run the workflow or this node.</p>;
  if (error) return <p className="error-text">{error}</p>;
  if (!outputs) return <p className="muted">Loading outputs…</p>;
  const keys = Object.keys(outputs);
  const entry = active ? outputs[active] : undefined;
  return (
    <div className="outputs" data-testid="outputs">
      <div className="tabs" role="tablist">
        {keys.map((key) => (
          <button key={key} type="button" role="tab" aria-selected={key === active} className={key === active ? 'tab active' : 'tab'} onClick={() => setActive(key)} data-testid={`output-tab-${key}`}>
            {key}
          </button>
        ))}
      </div>
      {entry && active && <OutputView node={node} outputKey={active} entry={entry} />}
    </div>
  );
}
