import { useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useCatalog } from '../app/catalog';
import { selectedNodeIds, useEditor } from '../canvas/editor';
import { StatusBadge } from '../runs/StatusBadge';
import { clearCache, runNode } from '../runs/runActions';
import { ConfigForm } from './ConfigForm';
import { OutputsPanel } from '../outputs/OutputsPanel';

type Tab = 'config' | 'outputs';

// The selected node: its status, its configuration form, its outputs.
export function Inspector() {
  const selected = useEditor(useShallow((s) => selectedNodeIds(s)));
  const nodeId = selected.length === 1 ? selected[0] : undefined;
  const node = useEditor((s) => (nodeId ? s.nodes[nodeId] : undefined));
  const run = useEditor((s) => (nodeId ? s.run.nodes[nodeId] : undefined));
  const type = useCatalog((s) => (node ? s.types[node.node_type] : undefined));
  const [tab, setTab] = useState<Tab>('config');
  const [busy, setBusy] = useState(false);

  if (!node || !nodeId) {
    return (
      <aside className="inspector" data-testid="inspector">
        <p className="muted">{selected.length > 1 ? `${selected.length} nodes selected. Delete, copy or move them together.` : 'Select a node to configure it and see its outputs.'}</p>
        <h3>Keys</h3>
        <ul className="keys small">
          <li><kbd>Tab</kbd> or double-click: add a node</li>
          <li><kbd>Delete</kbd>: remove the selection</li>
          <li><kbd>Ctrl</kbd>+<kbd>Z</kbd> / <kbd>Ctrl</kbd>+<kbd>Shift</kbd>+<kbd>Z</kbd>: undo / redo</li>
          <li><kbd>Ctrl</kbd>+<kbd>C</kbd> / <kbd>Ctrl</kbd>+<kbd>V</kbd>: copy / paste nodes</li>
          <li><kbd>Shift</kbd>+click: select several</li>
          <li><kbd>Escape</kbd>: clear the selection or close a menu</li>
        </ul>
      </aside>
    );
  }

  const act = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  return (
    <aside className="inspector" data-testid="inspector">
      <header className="inspector-head">
        <h2 title={node.node_id}>{node.name}</h2>
        <div className="muted small">
          {type?.name ?? node.node_type} · {node.node_id}
        </div>
        <StatusBadge state={run} testId="inspector-status" />
        {run?.status === 'failed' && run.error && (
          <div className="form-error" role="alert" data-testid="inspector-error">
            {run.error}
          </div>
        )}
        <div className="inspector-actions">
          <button type="button" disabled={busy || run?.status === 'running'} onClick={() => void act(() => runNode(nodeId))} data-testid="run-node-button">
            ▶ Run this node
          </button>
          <button type="button" disabled={busy} onClick={() => void act(() => clearCache(nodeId))} data-testid="clear-cache-button">
            Clear cache
          </button>
        </div>
      </header>
      <div className="tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'config'} className={tab === 'config' ? 'tab active' : 'tab'} onClick={() => setTab('config')} data-testid="inspector-tab-config">
          Configure
        </button>
        <button type="button" role="tab" aria-selected={tab === 'outputs'} className={tab === 'outputs' ? 'tab active' : 'tab'} onClick={() => setTab('outputs')} data-testid="inspector-tab-outputs">
          Outputs{node.has_outputs ? '' : ' (none yet)'}
        </button>
      </div>
      <div className="inspector-body">{tab === 'config' ? <ConfigForm key={nodeId} node={node} /> : <OutputsPanel key={nodeId} node={node} />}</div>
    </aside>
  );
}
