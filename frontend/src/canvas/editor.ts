// The open workflow: its nodes and edges as the service holds them, where they stand on the
// canvas, what is selected, and every edit a person makes, each one carried out through the
// API, recorded for undo, and followed by a fresh read of the graph.
//
// Edits show at once and are taken back visibly when the service refuses them: a new edge is
// drawn dashed until accepted, a new node greyed, removed nodes faded; a refusal puts them back
// as they were and says why.
import { create } from 'zustand';
import { applyNodeChanges, type Node as FlowNode, type NodeChange } from '@xyflow/react';
import { api, call, type ConnectionVerdict, type NodeInfo, type WorkflowInfo } from '../api/client';
import { ApiError, messageOf } from '../api/errors';
import { notify } from '../app/notices';
import { configFields, useCatalog } from '../app/catalog';
import { initialConfig } from '../inspector/schemaForm';
import { EditHistory, type Config, type Edit, type EdgeRef, type Position } from './history';
import { edgeId, workflowGraphApi, type WorkflowGraphApi } from './graphApi';
import { emptyLayout, layoutKey, parseLayout, restorePositions, serializeLayout, type Layout, type Viewport } from './layout';
import { layoutLeftToRight } from './autoLayout';
import { makeClip, readClip, writeClip } from './clipboard';
import { portAccepts } from './portTypes';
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

let history: EditHistory | null = null;
let graph: WorkflowGraphApi | null = null;
let saveTimer: ReturnType<typeof setTimeout> | null = null;
let pasteCount = 0;
let tempCount = 0;

const CARD_WIDTH = 260;

function get(): EditorState {
  return useEditor.getState();
}

function set(partial: Partial<EditorState> | ((s: EditorState) => Partial<EditorState>)): void {
  useEditor.setState(partial);
}

function toEdge(c: { source_node_id: string; target_node_id: string; source_output_key?: string; target_input_key?: string }): EdgeRef {
  return { source: c.source_node_id, target: c.target_node_id, sourceKey: c.source_output_key ?? 'output', targetKey: c.target_input_key ?? 'dataset' };
}

function estimatedSize(nodeId: string): { width: number; height: number } {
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
function scheduleSave(): void {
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
  history = null;
  graph = workflowGraphApi(workflowId);
  pasteCount = 0;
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
    history = new EditHistory(graph, {
      placed: (nodeId, position) => {
        if (position) pendingPositions.set(nodeId, position);
      },
    });
    history.subscribe(() => set({ canUndo: history?.canUndo ?? false, canRedo: history?.canRedo ?? false }));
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
  history = null;
  graph = null;
  set(initial());
}

// Positions for nodes the history makes again (undo of a removal, redo of an add), applied
// when the graph is next read.
const pendingPositions = new Map<string, Position>();

async function afterEdit(): Promise<void> {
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

async function perform(edit: Edit, failureTitle: string): Promise<boolean> {
  if (!history) return false;
  try {
    await history.perform(edit);
    return true;
  } catch (failure) {
    notify('error', failureTitle, messageOf(failure));
    return false;
  } finally {
    await afterEdit().catch(() => undefined);
  }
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

// Adds a node of a type at a canvas position; with `connect`, also the edge from or to a port
// of another node (a drag off a port that ended on empty canvas).
export interface AddOptions {
  connect?: { nodeId: string; key: string; side: 'source' | 'target' };
  // Configuration members that replace the form's starting values.
  config?: Config;
}

export async function addNode(nodeType: string, position: Position, options: AddOptions = {}): Promise<string | null> {
  const { connect } = options;
  if (!history) return null;
  const temp = `adding:${tempCount++}`;
  let config: Config = {};
  try {
    config = initialConfig(await configFields(nodeType));
  } catch {
    // Without the schema the service's defaults apply; it says what is missing.
  }
  config = { ...config, ...options.config };
  const edits: Edit[] = [{ kind: 'addNode', ref: temp, nodeType, config, position }];
  if (connect) {
    // The first port of the new node that can join the port the drag started from.
    const types = useCatalog.getState().types;
    const type = types[nodeType];
    const fromType = types[get().nodes[connect.nodeId]?.node_type ?? ''];
    const key =
      connect.side === 'source'
        ? Object.entries(type?.input_schema ?? {}).find(([, t]) => portAccepts(fromType?.output_schema[connect.key] ?? 'Any', t))?.[0]
        : Object.entries(type?.output_schema ?? {}).find(([, t]) => portAccepts(t, fromType?.input_schema[connect.key] ?? 'Any'))?.[0];
    if (key) {
      edits.push({
        kind: 'connect',
        edge:
          connect.side === 'source'
            ? { source: connect.nodeId, sourceKey: connect.key, target: temp, targetKey: key }
            : { source: temp, sourceKey: key, target: connect.nodeId, targetKey: connect.key },
      });
    }
  }
  const edit: Edit = edits.length === 1 ? (edits[0] as Edit) : { kind: 'group', label: 'Add and connect', edits };
  const ok = await performWithGhost(edit, temp, position, nodeType, 'The node was not added');
  await afterEdit().catch(() => undefined);
  if (!ok || !history) return null;
  const nodeId = history.resolve(temp);
  selectOnly([nodeId]);
  return nodeId;
}

// Performs an add while a greyed copy of the node stands where it will be.
async function performWithGhost(edit: Edit, temp: string, position: Position, nodeType: string, failureTitle: string): Promise<boolean> {
  set((s) => ({ flowNodes: [...s.flowNodes, { id: temp, type: 'card', position, data: { nodeId: temp, nodeType, pending: 'adding' } }] }));
  if (!history) return false;
  try {
    await history.perform(edit);
    return true;
  } catch (failure) {
    notify('error', failureTitle, messageOf(failure));
    return false;
  } finally {
    set((s) => ({ flowNodes: s.flowNodes.filter((n) => n.id !== temp) }));
  }
}

export async function connect(edge: EdgeRef): Promise<void> {
  if (!history || !graph) return;
  const id = edgeId(edge);
  if (get().edges.some((e) => edgeId(e) === id)) return;
  set((s) => ({ pendingEdges: { ...s.pendingEdges, [id]: { edge, state: 'adding' } } }));
  const ok = await perform({ kind: 'connect', edge }, 'The connection was refused');
  set((s) => {
    const { [id]: _done, ...rest } = s.pendingEdges;
    return { pendingEdges: rest };
  });
  const verdict = graph.lastVerdict;
  if (ok && verdict) {
    set((s) => ({ verdicts: { ...s.verdicts, [id]: verdict } }));
    describeVerdict(verdict);
  }
}

// What the service found about an edge it accepted: a conversion, warnings.
function describeVerdict(verdict: ConnectionVerdict): void {
  const conversion = verdict.issues.find((issue) => issue.code === 'TYPE_CONVERSION');
  const warnings = verdict.warnings.map((w) => w.message);
  if (!conversion && warnings.length === 0) return;
  const lines: string[] = [];
  if (conversion) {
    const details = conversion.details ?? {};
    const score = typeof details.compatibility_score === 'number' ? details.compatibility_score : null;
    const path = Array.isArray(details.conversion_path) ? (details.conversion_path as string[]) : [];
    lines.push(conversion.message);
    if (score !== null) lines.push(`Compatibility score ${score.toFixed(2)}`);
    if (path.length > 0) lines.push(`Suggested conversion: ${path.join(', then ')}`);
  }
  lines.push(...warnings);
  notify(warnings.length > 0 ? 'warning' : 'info', 'Connected with a conversion', lines.join('\n'));
}

export async function disconnect(edges: EdgeRef[]): Promise<void> {
  if (edges.length === 0) return;
  const edits: Edit[] = edges.map((edge) => ({ kind: 'disconnect', edge }));
  set((s) => {
    const pendingEdges = { ...s.pendingEdges };
    for (const edge of edges) pendingEdges[edgeId(edge)] = { edge, state: 'removing' };
    return { pendingEdges };
  });
  await perform(edits.length === 1 ? (edits[0] as Edit) : { kind: 'group', label: 'Remove connections', edits }, 'The connection was not removed');
  set({ pendingEdges: {} });
}

// Removes the selected nodes and edges in one step that one undo brings back.
export async function deleteSelection(): Promise<void> {
  const s = get();
  const nodeIds = selectedNodeIds(s);
  const selectedEdges = s.edges.filter((e) => s.selectedEdges.includes(edgeId(e)));
  if (nodeIds.length === 0) return disconnect(selectedEdges);
  const doomed = new Set(nodeIds);
  const touching = s.edges.filter((e) => doomed.has(e.source) || doomed.has(e.target) || s.selectedEdges.includes(edgeId(e)));
  const edits: Edit[] = touching.map((edge) => ({ kind: 'disconnect', edge }));
  for (const id of nodeIds) {
    const node = s.nodes[id];
    if (!node) continue;
    const position = s.flowNodes.find((n) => n.id === id)?.position;
    edits.push({ kind: 'removeNode', ref: id, nodeType: node.node_type, config: node.config, ...(position ? { position } : {}) });
  }
  set((st) => ({ flowNodes: st.flowNodes.map((n) => (doomed.has(n.id) ? { ...n, selected: false, data: { ...n.data, pending: 'removing' } } : n)) }));
  const ok = await perform({ kind: 'group', label: `Delete ${nodeIds.length} node(s)`, edits }, 'Nothing was deleted');
  if (!ok) {
    set((st) => ({ flowNodes: st.flowNodes.map((n) => (doomed.has(n.id) ? { ...n, data: { ...n.data, pending: undefined } } : n)) }));
  }
}

// Saves configuration changes of a node; the service's refusal is thrown for the form.
export async function updateConfig(nodeId: string, patch: Config): Promise<void> {
  if (!history) return;
  const node = get().nodes[nodeId];
  if (!node) return;
  const before: Config = {};
  for (const key of Object.keys(patch)) before[key] = node.config[key] ?? null;
  try {
    await history.perform({ kind: 'config', ref: nodeId, before, after: patch });
  } finally {
    await afterEdit().catch(() => undefined);
  }
}

export async function undo(): Promise<void> {
  if (!history?.canUndo) return;
  try {
    await history.undo();
  } catch (failure) {
    notify('error', 'Undo failed', messageOf(failure));
  } finally {
    await afterEdit().catch(() => undefined);
  }
}

export async function redo(): Promise<void> {
  if (!history?.canRedo) return;
  try {
    await history.redo();
  } catch (failure) {
    notify('error', 'Redo failed', messageOf(failure));
  } finally {
    await afterEdit().catch(() => undefined);
  }
}

export function copySelection(): number {
  const s = get();
  const ids = selectedNodeIds(s);
  if (ids.length === 0) return 0;
  const nodes = ids.flatMap((id) => {
    const node = s.nodes[id];
    const flow = s.flowNodes.find((n) => n.id === id);
    return node && flow ? [{ ref: id, nodeType: node.node_type, config: node.config, position: flow.position }] : [];
  });
  writeClip(makeClip(nodes, s.edges));
  pasteCount = 0;
  notify('info', `Copied ${nodes.length} node${nodes.length === 1 ? '' : 's'}`);
  return nodes.length;
}

// Pastes the copied nodes, and the edges between them, as new nodes of this workflow, with
// their top-left corner at `at` (the middle of the view when pasted by key or button).
export async function paste(at?: Position): Promise<void> {
  const clip = readClip();
  if (!clip || clip.nodes.length === 0 || !history) return;
  pasteCount += 1;
  // Each paste in a row steps aside, so copies do not stack exactly on one another.
  const step = (pasteCount - 1) * 40;
  const origin = at ? { x: at.x + step, y: at.y + step } : { x: 80 + step, y: 80 + step };
  const prefix = `paste:${tempCount++}:`;
  const edits: Edit[] = clip.nodes.map((n) => ({
    kind: 'addNode',
    ref: prefix + n.ref,
    nodeType: n.nodeType,
    config: n.config,
    position: { x: origin.x + n.position.x, y: origin.y + n.position.y },
  }));
  for (const e of clip.edges) edits.push({ kind: 'connect', edge: { ...e, source: prefix + e.source, target: prefix + e.target } });
  const ok = await perform({ kind: 'group', label: 'Paste', edits }, 'Nothing was pasted');
  if (ok && history) selectOnly(clip.nodes.map((n) => history?.resolve(prefix + n.ref) ?? ''));
}

export async function autoLayout(): Promise<void> {
  const s = get();
  const placed = layoutLeftToRight(
    s.flowNodes.filter((n) => !n.data.pending).map((n) => ({ id: n.id, ...estimatedSize(n.id) })),
    s.edges.map((e) => ({ source: e.source, target: e.target })),
  );
  set((st) => ({ flowNodes: st.flowNodes.map((n) => (placed[n.id] ? { ...n, position: placed[n.id] as Position } : n)) }));
  scheduleSave();
}

export async function renameWorkflow(name: string): Promise<void> {
  const workflowId = get().workflowId;
  if (!workflowId) return;
  try {
    const workflow = await call(api.PATCH('/workflows/{workflow_id}', { params: { path: { workflow_id: workflowId } }, body: { name, description: null } }));
    set({ workflow });
  } catch (failure) {
    notify('error', 'The workflow was not renamed', messageOf(failure));
  }
}

export function setRunState(update: (run: RunState) => RunState): void {
  set((s) => ({ run: update(s.run) }));
}
