import { useEffect, useRef, useState } from 'react';
import { ReactFlowProvider } from '@xyflow/react';
import { goTo } from '../app/route';
import { useCatalog } from '../app/catalog';
import { connection } from '../app/connection';
import { Canvas, type CanvasApi } from './Canvas';
import { Palette } from './Palette';
import { Toolbar } from './Toolbar';
import { useKeyboard } from './keyboard';
import { closeWorkflow, openWorkflow, refresh, refreshStatus, setRunState, useEditor } from './editor';
import { addNode } from './edits';
import { Inspector } from '../inspector/Inspector';
import { RunLog } from '../runs/RunLog';
import { followWorkflow, type StreamState } from '../runs/eventStream';
import { applyEvent, type WorkflowEvent } from '../runs/runState';
import { PoolBrowser } from '../pools/PoolBrowser';
import { FilesPanel } from '../files/FilesPanel';

type SideTab = 'nodes' | 'pools' | 'files';

export function EditorPage({ workflowId }: { workflowId: string }) {
  const loading = useEditor((s) => s.loading);
  const gone = useEditor((s) => s.gone);
  const loadedId = useEditor((s) => s.workflowId);
  // Cards are drawn once the catalog is there, so they are measured once, with their ports.
  const catalogReady = useCatalog((s) => s.loaded || s.error !== null);
  const [side, setSide] = useState<SideTab>('nodes');
  const [stream, setStream] = useState<StreamState>('connecting');
  const canvasApi = useRef<CanvasApi | null>(null);
  const stopStream = useRef<(() => void) | null>(null);

  useEffect(() => {
    void openWorkflow(workflowId);
    // Events are folded in once per frame: a run of many nodes sends them in bursts, and one
    // update of the page per frame keeps it responsive however many arrive.
    let queue: { event: WorkflowEvent; at: number }[] = [];
    let frame: number | null = null;
    const flush = () => {
      frame = null;
      const batch = queue;
      queue = [];
      const names: Record<string, string> = {};
      for (const [id, node] of Object.entries(useEditor.getState().nodes)) names[id] = node.name;
      setRunState((run) => batch.reduce((state, item) => applyEvent(state, item.event, item.at, names), run));
      // A finished run changed outputs and statuses: read them as the service has them.
      if (batch.some(({ event }) => event.event_type === 'workflow_completed' || event.event_type === 'workflow_failed')) {
        void refresh().catch(() => undefined);
      }
    };
    const stop = followWorkflow(workflowId, {
      onEvent: (event) => {
        queue.push({ event, at: Date.now() });
        frame ??= requestAnimationFrame(flush);
      },
      onReconnected: () => {
        void refresh().then(refreshStatus, () => undefined);
      },
      onState: (state) => {
        setStream(state);
        // The stream's loss may be the first sign that the service is gone.
        if (state === 'lost') fetch('/health', { cache: 'no-store' }).then(() => connection.reached(), () => connection.lost());
      },
    });
    stopStream.current = stop;
    const unsubscribe = connection.onRecovery(() => void refresh().then(refreshStatus, () => undefined));
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      stop();
      unsubscribe();
      closeWorkflow();
    };
  }, [workflowId]);

  // A workflow the service no longer has sends no more events: stop asking for them.
  useEffect(() => {
    if (gone) stopStream.current?.();
  }, [gone]);

  useKeyboard(canvasApi);

  const place = () => canvasApi.current?.center() ?? { x: 100, y: 100 };
  const addAtCenter = (nodeType: string) => {
    const center = canvasApi.current?.center() ?? { x: 100, y: 100 };
    void addNode(nodeType, center);
  };

  if (gone) {
    return (
      <main className="list-page">
        <h1>This workflow is not on the service</h1>
        <p>
          It was deleted, or the service was restarted (it keeps workflows in memory only). <a href="#/">Back to the workflows</a>
        </p>
      </main>
    );
  }

  return (
    <div className="editor">
      <Toolbar stream={stream} onBack={() => goTo({ page: 'list' })} center={place} />
      <div className="editor-body">
        <aside className={side === 'pools' ? 'side-panel wide' : 'side-panel'}>
          <div className="tabs" role="tablist">
            {(['nodes', 'pools', 'files'] as SideTab[]).map((tab) => (
              <button key={tab} type="button" role="tab" aria-selected={side === tab} className={side === tab ? 'tab active' : 'tab'} title={tab === 'nodes' ? 'Node catalog' : tab === 'pools' ? 'Design pools of the design tool' : 'Data files on the service'} onClick={() => setSide(tab)} data-testid={`side-tab-${tab}`}>
                {tab === 'nodes' ? 'Nodes' : tab === 'pools' ? 'Pools' : 'Files'}
              </button>
            ))}
          </div>
          <div className="side-content">
            {side === 'nodes' && <Palette onAdd={addAtCenter} />}
            {side === 'pools' && <PoolBrowser place={place} />}
            {side === 'files' && <FilesPanel place={place} />}
          </div>
        </aside>
        <section className="canvas-area">
          {loading || loadedId !== workflowId || !catalogReady ? (
            <p className="muted canvas-loading">Opening the workflow…</p>
          ) : (
            <ReactFlowProvider>
              <Canvas apiRef={canvasApi} />
            </ReactFlowProvider>
          )}
          <RunLog />
        </section>
        <Inspector />
      </div>
    </div>
  );
}
