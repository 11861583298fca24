// The graph edits a person makes on the open workflow: each is carried out through the API,
// recorded for undo, and followed by a fresh read of the graph (editor.ts). An edit shows at
// once and is taken back visibly when the service refuses it: a new node greyed until made,
// removed nodes faded, a new edge dashed; a refusal puts things back and says why.
import { api, call, type ConnectionVerdict } from '../api/client';
import { messageOf } from '../api/errors';
import { notify } from '../app/notices';
import { configFields, useCatalog } from '../app/catalog';
import { initialConfig } from '../inspector/schemaForm';
import type { Config, Edit, EdgeRef, Position } from './history';
import { edgeId } from './graphApi';
import { layoutLeftToRight } from './autoLayout';
import { makeClip, readClip, writeClip } from './clipboard';
import { portAccepts } from './portTypes';
import { afterEdit, estimatedSize, get, scheduleSave, selectOnly, selectedNodeIds, session, set } from './editor';

let pasteCount = 0;
let tempCount = 0;

async function perform(edit: Edit, failureTitle: string): Promise<boolean> {
  if (!session.history) return false;
  try {
    await session.history.perform(edit);
    return true;
  } catch (failure) {
    notify('error', failureTitle, messageOf(failure));
    return false;
  } finally {
    await afterEdit().catch(() => undefined);
  }
}

export interface AddOptions {
  connect?: { nodeId: string; key: string; side: 'source' | 'target' };
  // Configuration members that replace the form's starting values.
  config?: Config;
}

// Adds a node of a type at a canvas position; with `connect`, also the edge from or to a port
// of another node (a drag off a port that ended on empty canvas).
export async function addNode(nodeType: string, position: Position, options: AddOptions = {}): Promise<string | null> {
  const { connect } = options;
  if (!session.history) return null;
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
  if (!ok || !session.history) return null;
  const nodeId = session.history.resolve(temp);
  selectOnly([nodeId]);
  return nodeId;
}

// Performs an add while a greyed copy of the node stands where it will be.
async function performWithGhost(edit: Edit, temp: string, position: Position, nodeType: string, failureTitle: string): Promise<boolean> {
  set((s) => ({ flowNodes: [...s.flowNodes, { id: temp, type: 'card', position, data: { nodeId: temp, nodeType, pending: 'adding' } }] }));
  if (!session.history) return false;
  try {
    await session.history.perform(edit);
    return true;
  } catch (failure) {
    notify('error', failureTitle, messageOf(failure));
    return false;
  } finally {
    set((s) => ({ flowNodes: s.flowNodes.filter((n) => n.id !== temp) }));
  }
}

export async function connect(edge: EdgeRef): Promise<void> {
  if (!session.history || !session.graph) return;
  const id = edgeId(edge);
  if (get().edges.some((e) => edgeId(e) === id)) return;
  set((s) => ({ pendingEdges: { ...s.pendingEdges, [id]: { edge, state: 'adding' } } }));
  const ok = await perform({ kind: 'connect', edge }, 'The connection was refused');
  set((s) => {
    const { [id]: _done, ...rest } = s.pendingEdges;
    return { pendingEdges: rest };
  });
  const verdict = session.graph.lastVerdict;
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
  if (!session.history) return;
  const node = get().nodes[nodeId];
  if (!node) return;
  const before: Config = {};
  for (const key of Object.keys(patch)) before[key] = node.config[key] ?? null;
  try {
    await session.history.perform({ kind: 'config', ref: nodeId, before, after: patch });
  } finally {
    await afterEdit().catch(() => undefined);
  }
}

export async function undo(): Promise<void> {
  if (!session.history?.canUndo) return;
  try {
    await session.history.undo();
  } catch (failure) {
    notify('error', 'Undo failed', messageOf(failure));
  } finally {
    await afterEdit().catch(() => undefined);
  }
}

export async function redo(): Promise<void> {
  if (!session.history?.canRedo) return;
  try {
    await session.history.redo();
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
  if (!clip || clip.nodes.length === 0 || !session.history) return;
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
  if (ok && session.history) selectOnly(clip.nodes.map((n) => session.history?.resolve(prefix + n.ref) ?? ''));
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
