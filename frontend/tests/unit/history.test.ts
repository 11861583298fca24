import { beforeEach, describe, expect, it } from 'vitest';
import { EditHistory, type Config, type EdgeRef, type GraphApi } from '../../src/canvas/history';

// A workflow kept the way the service keeps one: ids from a counter, a node's removal drops
// its edges, edges need both nodes and are refused twice. `refuse` makes the next matching
// call fail, as a refusal of the service would.
class Workflow implements GraphApi {
  nodes = new Map<string, { nodeType: string; config: Config }>();
  edges: EdgeRef[] = [];
  refuse: ((call: string, arg: unknown) => boolean) | null = null;
  private next = 1;

  private check(call: string, arg: unknown): void {
    if (this.refuse?.(call, arg)) throw new Error(`refused ${call}`);
  }

  async addNode(nodeType: string, config: Config) {
    this.check('addNode', nodeType);
    const nodeId = `node_${this.next++}`;
    const full = { name: `${nodeType} ${nodeId}`, ...config };
    this.nodes.set(nodeId, { nodeType, config: full });
    return { nodeId, config: full };
  }
  async removeNode(nodeId: string) {
    this.check('removeNode', nodeId);
    if (!this.nodes.delete(nodeId)) throw new Error(`Node '${nodeId}' not found in workflow`);
    this.edges = this.edges.filter((e) => e.source !== nodeId && e.target !== nodeId);
  }
  async addConnection(edge: EdgeRef) {
    this.check('addConnection', edge);
    if (!this.nodes.has(edge.source) || !this.nodes.has(edge.target)) throw new Error('node not found');
    if (this.edges.some((e) => JSON.stringify(e) === JSON.stringify(edge))) throw new Error('Connection already exists');
    this.edges.push(edge);
  }
  async removeConnection(edge: EdgeRef) {
    this.check('removeConnection', edge);
    const before = this.edges.length;
    this.edges = this.edges.filter((e) => JSON.stringify(e) !== JSON.stringify(edge));
    if (this.edges.length === before) throw new Error('Connection not found');
  }
  async updateConfig(nodeId: string, config: Config) {
    this.check('updateConfig', nodeId);
    const node = this.nodes.get(nodeId);
    if (!node) throw new Error('not found');
    node.config = { ...node.config, ...config };
  }

  names(): string[] {
    return [...this.nodes.values()].map((n) => String(n.config.name)).sort();
  }
  edgeNames(): string[] {
    const name = (id: string) => String(this.nodes.get(id)?.config.name);
    return this.edges.map((e) => `${name(e.source)}.${e.sourceKey}->${name(e.target)}.${e.targetKey}`).sort();
  }
}

const edge = (source: string, target: string): EdgeRef => ({ source, target, sourceKey: 'output', targetKey: 'dataset' });

describe('undo and redo through the API', () => {
  let wf: Workflow;
  let history: EditHistory;
  let placed: [string, string][];

  beforeEach(() => {
    wf = new Workflow();
    placed = [];
    history = new EditHistory(wf, { placed: (id, _position, ref) => placed.push([ref, id]) });
  });

  it('re-creates an undone node under a new id that later edits still reach', async () => {
    await history.perform({ kind: 'addNode', ref: 'new:a', nodeType: 'file_input', config: {} });
    const a = history.resolve('new:a');
    await history.perform({ kind: 'addNode', ref: 'new:b', nodeType: 'bounds_filter', config: {} });
    const b = history.resolve('new:b');
    await history.perform({ kind: 'connect', edge: edge(a, b) });
    await history.perform({ kind: 'config', ref: b, before: { keep_missing: false }, after: { keep_missing: true } });

    for (let i = 0; i < 4; i += 1) await history.undo();
    expect(wf.nodes.size).toBe(0);
    expect(history.canUndo).toBe(false);

    for (let i = 0; i < 4; i += 1) await history.redo();
    // New ids, the names the service first gave, the edge and the change reach the new nodes.
    expect(wf.nodes.has(a)).toBe(false);
    expect(wf.names()).toEqual([`bounds_filter ${b}`, `file_input ${a}`]);
    expect(wf.edgeNames()).toEqual([`file_input ${a}.output->bounds_filter ${b}.dataset`]);
    expect(wf.nodes.get(history.resolve(b))?.config.keep_missing).toBe(true);
    expect(placed.map(([ref]) => ref)).toEqual(['new:a', 'new:b', 'new:a', 'new:b']);

    // A second round trip moves the ids again; every earlier name still resolves.
    await history.undo();
    await history.undo();
    await history.undo();
    await history.redo();
    await history.redo();
    expect(wf.edgeNames()).toEqual([`file_input ${a}.output->bounds_filter ${b}.dataset`]);
    expect(history.resolve(a)).toBe(history.resolve('new:a'));
  });

  it('undoes the removal of a connected selection: nodes first, then their edges', async () => {
    const { nodeId: a } = await wf.addNode('file_input', {});
    const { nodeId: b } = await wf.addNode('outlier_detection', {});
    const { nodeId: c } = await wf.addNode('interactive_plot', {});
    await wf.addConnection(edge(a, b));
    await wf.addConnection(edge(b, c));
    const before = { nodes: wf.names(), edges: wf.edgeNames() };

    await history.perform({
      kind: 'group',
      label: 'Delete 2 nodes',
      edits: [
        { kind: 'disconnect', edge: edge(a, b) },
        { kind: 'disconnect', edge: edge(b, c) },
        { kind: 'removeNode', ref: b, nodeType: 'outlier_detection', config: wf.nodes.get(b)!.config },
        { kind: 'removeNode', ref: c, nodeType: 'interactive_plot', config: wf.nodes.get(c)!.config },
      ],
    });
    expect(wf.names()).toEqual([`file_input ${a}`]);
    expect(wf.edges).toEqual([]);

    await history.undo();
    expect({ nodes: wf.names(), edges: wf.edgeNames() }).toEqual(before);
    await history.redo();
    expect(wf.names()).toEqual([`file_input ${a}`]);
    expect(wf.edges).toEqual([]);
  });

  it('reverses the calls already made when a group fails, and records nothing', async () => {
    const { nodeId: source } = await wf.addNode('file_input', {});
    wf.refuse = (call) => call === 'addConnection';
    const paste = history.perform({
      kind: 'group',
      label: 'Paste',
      edits: [
        { kind: 'addNode', ref: 'paste:0', nodeType: 'bounds_filter', config: { name: 'copy' } },
        { kind: 'connect', edge: edge(source, 'paste:0') },
      ],
    });
    await expect(paste).rejects.toThrow('refused addConnection');
    expect(wf.names()).toEqual([`file_input ${source}`]);
    expect(history.canUndo).toBe(false);
  });

  it('keeps both stacks when an undo is refused, and forgets the redo stack on a new edit', async () => {
    await history.perform({ kind: 'addNode', ref: 'new:a', nodeType: 'file_input', config: {} });
    await history.perform({ kind: 'addNode', ref: 'new:b', nodeType: 'file_input', config: {} });
    wf.refuse = (call) => call === 'removeNode';
    await expect(history.undo()).rejects.toThrow('refused removeNode');
    expect(wf.nodes.size).toBe(2);
    expect(history.canUndo).toBe(true);
    expect(history.canRedo).toBe(false);

    wf.refuse = null;
    await history.undo();
    expect(history.canRedo).toBe(true);
    await history.perform({ kind: 'addNode', ref: 'new:c', nodeType: 'file_input', config: {} });
    expect(history.canRedo).toBe(false);
    expect(await history.redo()).toBe(false);
  });
});
