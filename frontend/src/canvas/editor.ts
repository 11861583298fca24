// The open workflow: its nodes and edges as the service holds them, where they stand on the
// canvas, what is selected, and its runs' live state. The graph is read again after every edit
// (edits.ts) and after a reconnection; positions, collapsed nodes and the viewport are saved in
// the UI store a moment after each change.
import { create } from 'zustand';
import { applyNodeChanges, type Node as FlowNode, type NodeChange } from '@xyflow/react';
import { api, call, type ConnectionVerdict, type NodeInfo, type WorkflowInfo } from '../api/client';
import { ApiError, messageOf } from '../api/errors';
import { notify } from '../app/notices';
import { useCatalog } from '../app/catalog';
import { EditHistory, type EdgeRef, type Position } from './history';
import { edgeId, workflowGraphApi, type WorkflowGraphApi } from './graphApi';
import { emptyLayout, layoutKey, parseLayout, restorePositions, serializeLayout, type Layout, type Viewport } from './layout';
import { layoutLeftToRight } from './autoLayout';
import { applySummary, emptyRunState, withNodes, type RunState, type Summary } from '../runs/runState';

export interface CardData extends Record<string, unknown> {
  nodeId: string;
  nodeType: string;
  // A node the service has not made yet (shown greyed), or one being removed (faded).
  pending?: 'adding' | 'removing';
}

export type CardNode = FlowNode<CardData, 'card'>;

export interface EditorState {
  workflowId: string | null;
  workflow: WorkflowInfo | null;
  // The service no longer has the workflow (deleted elsewhere, or the service restarted).
  gone: boolean;
  loading: boolean;
  nodes: Record<string, NodeInfo>;
  edges: EdgeRef[];
  pendingEdges: Record<string, { edge: EdgeRef; state: 'adding' | 'removing' }>;
  flowNodes: CardNode[];
  selectedEdges: string[];
  collapsed: string[];
  viewport: Viewport | null;
  verdicts: Record<string, ConnectionVerdict>;
  run: RunState;
  canUndo: boolean;
  canRedo: boolean;
}

const initial = (): EditorState => ({
  workflowId: null,
  workflow: null,
  gone: false,
  loading: false,
  nodes: {},
  edges: [],
  pendingEdges: {},
  flowNodes: [],
  selectedEdges: [],
  collapsed: [],
  viewport: null,
  verdicts: {},
  run: emptyRunState(),
  canUndo: false,
  canRedo: false,
});

export const useEditor = create<EditorState>(initial);

// The open workflow's edit history and API, for the edits (edits.ts).
export const session: { history: EditHistory | null; graph: WorkflowGraphApi | null } = { history: null, graph: null };
let saveTimer: ReturnType<typeof setTimeout> | null = null;

const CARD_WIDTH = 260;

export function get(): EditorState {
  return useEditor.getState();
}

export function set(partial: Partial<EditorState> | ((s: EditorState) => Partial<EditorState>)): void {
  useEditor.setState(partial);
}

function toEdge(c: { source_node_id: string; target_node_id: string; source_output_key?: string; target_input_key?: string }): EdgeRef {
  return { source: c.source_node_id, target: c.target_node_id, sourceKey: c.source_output_key ?? 'output', targetKey: c.target_input_key ?? 'dataset' };
}

export function estimatedSize(nodeId: string): { width: number; height: number } {
  const flow = get().flowNodes.find((n) => n.id === nodeId);
  if (flow?.measured?.width && flow.measured.height) return { width: flow.measured.width, height: flow.measured.height };
  const info = get().nodes[nodeId];
  const type = info ? useCatalog.getState().types[info.node_type] : undefined;
  const ports = Math.max(Object.keys(type?.input_schema ?? {}).length, Object.keys(type?.output_schema ?? {}).length, 1);
  return { width: CARD_WIDTH, height: 70 + ports * 24 };
}

function positionsOf(nodes: CardNode[]): Record<string, Position> {
  const out: Record<string, Position> = {};
  for (const n of nodes) out[n.id] = n.position;
  return out;
}

function currentLayout(): Layout {
  const s = get();
  const positions = positionsOf(s.flowNodes.filter((n) => !n.data.pending || n.data.pending === 'removing'));
  return { positions, collapsed: s.collapsed, viewport: s.viewport };
}

// Saves the layout a little after the last change, so a drag is one write.
export function scheduleSave(): void {
  const workflowId = get().workflowId;
  if (!workflowId) return;
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    if (get().workflowId !== workflowId) return;
    const data = serializeLayout(currentLayout());
    call(api.POST('/ui-store/{key}', { params: { path: { key: layoutKey(workflowId) } }, body: { data } })).catch(() => {
      // The banner tells of a lost service; the layout is saved again with the next change.
    });
  }, 600);
}

// Flushes a pending layout save now (before leaving the workflow).
export function flushLayout(): void {
  if (!saveTimer) return;
  clearTimeout(saveTimer);
  saveTimer = null;
  const workflowId = get().workflowId;
  if (!workflowId) return;
  const data = serializeLayout(currentLayout());
  void call(api.POST('/ui-store/{key}', { params: { path: { key: layoutKey(workflowId) } }, body: { data } })).catch(() => undefined);
}

// Rebuilds the canvas nodes from the service's nodes, keeping what the canvas knows of each
// (position, selection, measured size). Nodes without a position are laid out beside the rest.
function syncFlowNodes(nodes: NodeInfo[], positions: Record<string, Position>): CardNode[] {
  const previous = new Map(get().flowNodes.map((n) => [n.id, n]));
  const known: Record<string, Position> = {};
  const missing: string[] = [];
  for (const node of nodes) {
    const p = previous.get(node.node_id)?.position ?? positions[node.node_id];
    if (p) known[node.node_id] = p;
    else missing.push(node.node_id);
  }
  let placed = known;
  if (missing.length > 0) {
    const edges = get().edges;
    placed = layoutLeftToRight(
      nodes.map((n) => ({ id: n.node_id, ...estimatedSize(n.node_id) })),
      edges.map((e) => ({ source: e.source, target: e.target })),
      known,
    );
  }
  return nodes.map((node) => {
    const before = previous.get(node.node_id);
    const data: CardData = { nodeId: node.node_id, nodeType: node.node_type };
    const position = placed[node.node_id] ?? { x: 0, y: 0 };
    if (before) return { ...before, position, data };
    return { id: node.node_id, type: 'card', position, data };
  });
}

function applyGraph(nodes: NodeInfo[], edges: EdgeRef[], positions: Record<string, Position> = {}): void {
  const byId: Record<string, NodeInfo> = {};
  for (const node of nodes) byId[node.node_id] = node;
  set({ nodes: byId, edges });
  const flowNodes = syncFlowNodes(nodes, positions);
  const initialRuns: RunState['nodes'] = {};
  for (const node of nodes) {
    initialRuns[node.node_id] = {
      status: (['pending', 'running', 'completed', 'cached', 'failed'] as const).find((s) => s === node.status) ?? 'pending',
      error: node.error_message ?? null,
      executionTime: node.execution_time ?? null,
      runningSince: null,
    };
  }
  set((s) => ({
    flowNodes,
    collapsed: s.collapsed.filter((id) => byId[id]),
    selectedEdges: s.selectedEdges.filter((id) => edges.some((e) => edgeId(e) === id)),
    run: withNodes(s.run, nodes.map((n) => n.node_id), initialRuns),
  }));
}

async function readGraph(workflowId: string): Promise<{ nodes: NodeInfo[]; edges: EdgeRef[] }> {
  const path = { workflow_id: workflowId };
  const [nodes, connections] = await Promise.all([
    call(api.GET('/workflows/{workflow_id}/nodes', { params: { path } })),
    call(api.GET('/workflows/{workflow_id}/connections', { params: { path } })),
  ]);
  return { nodes, edges: connections.map(toEdge) };
}

function markGone(failure: unknown): boolean {
  if (failure instanceof ApiError && failure.status === 404 && /^Workflow '/.test(String(failure.detail))) {
    set({ gone: true });
    return true;
  }
  return false;
}

// Reads the graph again from the service (after an edit, an undo, or a reconnect).
export async function refresh(): Promise<void> {
  const workflowId = get().workflowId;
  if (!workflowId) return;
  try {
    const [graphNow, workflow] = await Promise.all([
      readGraph(workflowId),
      call(api.GET('/workflows/{workflow_id}', { params: { path: { workflow_id: workflowId } } })),
    ]);
    if (get().workflowId !== workflowId) return;
    set({ workflow, gone: false });
    applyGraph(graphNow.nodes, graphNow.edges);
  } catch (failure) {
    if (!markGone(failure)) throw failure;
  }
}

export async function refreshStatus(): Promise<void> {
  const workflowId = get().workflowId;
  if (!workflowId) return;
  try {
    const summary = await call(api.GET('/workflows/{workflow_id}/status', { params: { path: { workflow_id: workflowId } } }));
    if (get().workflowId !== workflowId) return;
    set((s) => ({ run: applySummary(s.run, summary as Summary, Date.now()) }));
  } catch (failure) {
    markGone(failure);
  }
}

export async function openWorkflow(workflowId: string): Promise<void> {
  flushLayout();
  session.history = null;
  session.graph = workflowGraphApi(workflowId);
  set({ ...initial(), workflowId, loading: true });
  try {
    const [workflow, graphNow, stored] = await Promise.all([
      call(api.GET('/workflows/{workflow_id}', { params: { path: { workflow_id: workflowId } } })),
      readGraph(workflowId),
      call(api.GET('/ui-store/{key}', { params: { path: { key: layoutKey(workflowId) } } })).then(
        (entry) => parseLayout(entry.data),
        (failure) => {
          if (failure instanceof ApiError && failure.status === 404) return null;
          throw failure;
        },
      ),
    ]);
    if (get().workflowId !== workflowId) return;
    const { layout } = restorePositions(stored ?? emptyLayout(), graphNow.nodes.map((n) => n.node_id));
    set({ workflow, collapsed: layout.collapsed, viewport: layout.viewport, edges: graphNow.edges });
    applyGraph(graphNow.nodes, graphNow.edges, layout.positions);
    const history = new EditHistory(session.graph, {
      placed: (nodeId, position) => {
        if (position) pendingPositions.set(nodeId, position);
      },
    });
    history.subscribe(() => set({ canUndo: history.canUndo, canRedo: history.canRedo }));
    session.history = history;
    // New positions belong in the store at once, so a reload restores them.
    if (graphNow.nodes.some((n) => !layout.positions[n.node_id])) scheduleSave();
    set({ loading: false });
    await refreshStatus();
  } catch (failure) {
    set({ loading: false });
    if (!markGone(failure)) notify('error', 'The workflow could not be opened', messageOf(failure));
  }
}

export function closeWorkflow(): void {
  flushLayout();
  session.history = null;
  session.graph = null;
  set(initial());
}

// Positions for nodes the history makes again (undo of a removal, redo of an add), applied
// when the graph is next read.
const pendingPositions = new Map<string, Position>();

export async function afterEdit(): Promise<void> {
  await refresh();
  if (pendingPositions.size > 0) {
    set((s) => ({
      flowNodes: s.flowNodes.map((n) => {
        const p = pendingPositions.get(n.id);
        return p ? { ...n, position: p } : n;
      }),
    }));
    pendingPositions.clear();
  }
  scheduleSave();
}


// React Flow's own changes: positions while dragging, selection, measured sizes.
export function onNodesChange(changes: NodeChange<CardNode>[]): void {
  const kept = changes.filter((c) => c.type !== 'remove');
  set((s) => ({ flowNodes: applyNodeChanges(kept, s.flowNodes) }));
  if (kept.some((c) => c.type === 'position' && !c.dragging)) scheduleSave();
}

export function setSelectedEdges(ids: string[]): void {
  set({ selectedEdges: ids });
}

export function setViewport(viewport: Viewport): void {
  set({ viewport });
  scheduleSave();
}

export function toggleCollapsed(nodeId: string): void {
  set((s) => ({ collapsed: s.collapsed.includes(nodeId) ? s.collapsed.filter((id) => id !== nodeId) : [...s.collapsed, nodeId] }));
  scheduleSave();
}

export function selectOnly(nodeIds: string[]): void {
  const wanted = new Set(nodeIds);
  set((s) => ({ flowNodes: s.flowNodes.map((n) => (n.selected === wanted.has(n.id) ? n : { ...n, selected: wanted.has(n.id) })), selectedEdges: [] }));
}

export function selectedNodeIds(state: EditorState = get()): string[] {
  return state.flowNodes.filter((n) => n.selected && !n.data.pending).map((n) => n.id);
}

export function setRunState(update: (run: RunState) => RunState): void {
  set((s) => ({ run: update(s.run) }));
}
