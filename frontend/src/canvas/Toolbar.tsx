import { useState } from 'react';
import { useEditor } from './editor';
import { autoLayout, copySelection, deleteSelection, paste, redo, renameWorkflow, undo } from './edits';
import { runWorkflow } from '../runs/runActions';
import type { StreamState } from '../runs/eventStream';

const STREAM_TEXT: Record<StreamState, string> = {
  connecting: '◌ Connecting to live status',
  open: '● Live status',
  lost: '○ Live status lost, reconnecting',
};

export function Toolbar({ stream, onBack, center }: { stream: StreamState; onBack: () => void; center: () => { x: number; y: number } }) {
  const workflow = useEditor((s) => s.workflow);
  const canUndo = useEditor((s) => s.canUndo);
  const canRedo = useEditor((s) => s.canRedo);
  const phase = useEditor((s) => s.run.phase);
  const hasSelection = useEditor((s) => s.flowNodes.some((n) => n.selected) || s.selectedEdges.length > 0);
  const [name, setName] = useState<string | null>(null);
  const [parallel, setParallel] = useState(true);
  const [starting, setStarting] = useState(false);
  // Running as the events tell it, or while the run's request is out (the stream may be down).
  const running = phase === 'running' || starting;

  return (
    <header className="toolbar">
      <button type="button" onClick={onBack} title="All workflows" data-testid="back-to-list">
        ← Workflows
      </button>
      {name === null ? (
        <button type="button" className="workflow-name" title="Rename" onClick={() => setName(workflow?.name ?? '')} data-testid="workflow-title">
          {workflow?.name || 'Untitled'}
        </button>
      ) : (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void renameWorkflow(name);
            setName(null);
          }}
        >
          <input autoFocus aria-label="Workflow name" value={name} onChange={(e) => setName(e.target.value)} onBlur={() => setName(null)} onKeyDown={(e) => e.key === 'Escape' && setName(null)} />
        </form>
      )}
      <div className="toolbar-group">
        <button type="button" className="primary" disabled={running} onClick={() => {
            setStarting(true);
            void runWorkflow(parallel).finally(() => setStarting(false));
          }} data-testid="run-button">
          {running ? '◔ Running…' : '▶ Run'}
        </button>
        <label className="small" title="Run independent nodes at the same time, or one after the other in order">
          <input type="checkbox" checked={parallel} onChange={(e) => setParallel(e.target.checked)} data-testid="run-parallel" /> parallel
        </label>
      </div>
      <div className="toolbar-group">
        <button type="button" disabled={!canUndo} onClick={() => void undo()} title="Undo (Ctrl+Z)" data-testid="undo-button">
          ↶ Undo
        </button>
        <button type="button" disabled={!canRedo} onClick={() => void redo()} title="Redo (Ctrl+Shift+Z)" data-testid="redo-button">
          ↷ Redo
        </button>
        <button type="button" disabled={!hasSelection} onClick={() => copySelection()} title="Copy (Ctrl+C)">
          Copy
        </button>
        <button type="button" onClick={() => void paste(center())} title="Paste (Ctrl+V)" data-testid="paste-button">
          Paste
        </button>
        <button type="button" disabled={!hasSelection} onClick={() => void deleteSelection()} title="Delete (Delete key)" data-testid="delete-button">
          Delete
        </button>
        <button type="button" onClick={() => void autoLayout()} title="Lay out left to right" data-testid="layout-button">
          Auto-layout
        </button>
      </div>
      <span className={`stream stream-${stream}`} data-testid="stream-state" data-state={stream}>
        {STREAM_TEXT[stream]}
      </span>
    </header>
  );
}
