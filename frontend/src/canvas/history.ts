// Undo and redo of graph edits, each carried out through the API.
//
//   const history = new EditHistory(graphApi, { placed: (id, position) => ... });
//   await history.perform({ kind: 'addNode', ref: 'n1', nodeType: 'file_input', config });
//   await history.undo();   // DELETE the node
//   await history.redo();   // POST it again: the service gives it a new id
//
// Edits name nodes by a ref, not by id: re-creating a node on undo or redo gets a new id from
// the service, and later edits in the stack still reach it because every ref is resolved
// through the id map (a ref that was never remapped is the node id itself). A group edit
// (paste, deleting a selection) is one step; when one of its calls fails, the calls already
// made are reversed, so the service is left as it was, and the error is passed on. A failed
// undo or redo leaves the stacks as they were.

export interface EdgeRef {
  source: string;
  target: string;
  sourceKey: string;
  targetKey: string;
}

export interface Position {
  x: number;
  y: number;
}

export type Config = Record<string, unknown>;

export type Edit =
  | { kind: 'addNode'; ref: string; nodeType: string; config: Config; position?: Position }
  // The service drops a removed node's edges with it, so a removal is recorded after a
  // disconnect of each of them: undone in reverse, the nodes come back before their edges.
  | { kind: 'removeNode'; ref: string; nodeType: string; config: Config; position?: Position }
  | { kind: 'connect'; edge: EdgeRef }
  | { kind: 'disconnect'; edge: EdgeRef }
  | { kind: 'config'; ref: string; before: Config; after: Config }
  | { kind: 'group'; label: string; edits: Edit[] };

export interface GraphApi {
  // Adds a node and answers its new id and its whole configuration as the service made it.
  addNode(nodeType: string, config: Config): Promise<{ nodeId: string; config: Config }>;
  removeNode(nodeId: string): Promise<void>;
  addConnection(edge: EdgeRef): Promise<void>;
  removeConnection(edge: EdgeRef): Promise<void>;
  updateConfig(nodeId: string, config: Config): Promise<void>;
}

export interface HistoryHooks {
  // A node was made (again) under this id; position is where it stood.
  placed?(nodeId: string, position: Position | undefined, ref: string): void;
}

type Step = () => Promise<void>;

export class EditHistory {
  private readonly done: Edit[] = [];
  private readonly undone: Edit[] = [];
  private readonly ids = new Map<string, string>();
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly graph: GraphApi,
    private readonly hooks: HistoryHooks = {},
  ) {}

  resolve(ref: string): string {
    return this.ids.get(ref) ?? ref;
  }

  get canUndo(): boolean {
    return this.done.length > 0;
  }

  get canRedo(): boolean {
    return this.undone.length > 0;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Carries the edit out and records it; a new edit forgets what was undone.
  async perform(edit: Edit): Promise<void> {
    await this.run(edit, false);
    this.done.push(edit);
    this.undone.length = 0;
    this.notify();
  }

  async undo(): Promise<boolean> {
    const edit = this.done[this.done.length - 1];
    if (!edit) return false;
    await this.run(edit, true);
    this.done.pop();
    this.undone.push(edit);
    this.notify();
    return true;
  }

  async redo(): Promise<boolean> {
    const edit = this.undone[this.undone.length - 1];
    if (!edit) return false;
    await this.run(edit, false);
    this.undone.pop();
    this.done.push(edit);
    this.notify();
    return true;
  }

  clear(): void {
    this.done.length = 0;
    this.undone.length = 0;
    this.ids.clear();
    this.notify();
  }

  private notify(): void {
    for (const listener of this.listeners) listener();
  }

  // Runs the steps of an edit in order; on a failure reverses the steps that succeeded.
  private async run(edit: Edit, backwards: boolean): Promise<void> {
    const steps = this.steps(edit, backwards);
    const made: Step[] = [];
    try {
      for (const [forward, reverse] of steps) {
        await forward();
        made.push(reverse);
      }
    } catch (failure) {
      for (const reverse of made.reverse()) {
        try {
          await reverse();
        } catch {
          // The service refused to go back too; what it holds is re-read by the caller.
        }
      }
      throw failure;
    }
  }

  // Each step is [do, undo]. Undoing an edit is running its inverse steps in reverse order.
  private steps(edit: Edit, backwards: boolean): [Step, Step][] {
    const forward = this.forwardSteps(edit);
    if (!backwards) return forward;
    return forward.reverse().map(([doIt, undoIt]) => [undoIt, doIt]);
  }

  private forwardSteps(edit: Edit): [Step, Step][] {
    switch (edit.kind) {
      case 'addNode':
        return [[() => this.create(edit), () => this.destroy(edit.ref)]];
      case 'removeNode':
        return [[() => this.destroy(edit.ref), () => this.create(edit)]];
      case 'connect':
        return [
          [
            () => this.graph.addConnection(this.resolveEdge(edit.edge)),
            () => this.graph.removeConnection(this.resolveEdge(edit.edge)),
          ],
        ];
      case 'disconnect':
        return [
          [
            () => this.graph.removeConnection(this.resolveEdge(edit.edge)),
            () => this.graph.addConnection(this.resolveEdge(edit.edge)),
          ],
        ];
      case 'config':
        return [
          [
            () => this.graph.updateConfig(this.resolve(edit.ref), edit.after),
            () => this.graph.updateConfig(this.resolve(edit.ref), edit.before),
          ],
        ];
      case 'group':
        return edit.edits.flatMap((inner) => this.forwardSteps(inner));
    }
  }

  private resolveEdge(edge: EdgeRef): EdgeRef {
    return { ...edge, source: this.resolve(edge.source), target: this.resolve(edge.target) };
  }

  // Makes the node of an add or a removal. The configuration the service answers (with the
  // name it chose) is kept, so a node made again comes back as it was, name included.
  private async create(edit: Extract<Edit, { kind: 'addNode' | 'removeNode' }>): Promise<void> {
    const made = await this.graph.addNode(edit.nodeType, edit.config);
    edit.config = made.config;
    this.remap(edit.ref, made.nodeId);
    this.hooks.placed?.(made.nodeId, edit.position, edit.ref);
  }

  // Points the ref, every name that reached the node's previous id, and that id itself at the
  // new id, so edits recorded against any of them reach the node as it now is.
  private remap(ref: string, nodeId: string): void {
    const previous = this.resolve(ref);
    for (const [name, id] of this.ids) if (id === previous) this.ids.set(name, nodeId);
    if (previous !== nodeId) this.ids.set(previous, nodeId);
    if (ref !== nodeId) this.ids.set(ref, nodeId);
  }

  private async destroy(ref: string): Promise<void> {
    await this.graph.removeNode(this.resolve(ref));
  }
}
