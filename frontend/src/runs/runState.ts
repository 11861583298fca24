// The live state of a workflow's nodes and runs, folded from its event stream.
//
//   let state = emptyRunState();
//   state = applyEvent(state, parseEvent('node_status_changed', text), Date.now());
//   state = applySummary(state, summary, Date.now());   // after a reconnect: what the service holds
//
// Events come as SSE messages whose data is {event_type, workflow_id, timestamp, data}. Times
// here are the browser's clock when an event arrived (the service's timestamps are its local
// time without a zone, so they cannot be compared with the browser's).

export type NodeStatus = 'pending' | 'running' | 'completed' | 'cached' | 'failed';

export interface NodeRunState {
  status: NodeStatus;
  error: string | null;
  // Seconds the node's last run took, as the service measured it.
  executionTime: number | null;
  // When the node was seen to start running, for the elapsed time while it runs.
  runningSince: number | null;
}

export type RunPhase = 'idle' | 'running' | 'completed' | 'failed';

export interface LogEntry {
  at: number;
  kind: string;
  text: string;
  nodeId: string | null;
  failed: boolean;
}

export interface RunState {
  phase: RunPhase;
  runError: string | null;
  totalTime: number | null;
  nodes: Record<string, NodeRunState>;
  log: LogEntry[];
}

export interface WorkflowEvent {
  event_type: string;
  workflow_id: string;
  timestamp: string;
  data: Record<string, unknown>;
}

// The log keeps the latest entries only: a long session must not grow the page without end.
export const LOG_LIMIT = 500;

const STATUSES: NodeStatus[] = ['pending', 'running', 'completed', 'cached', 'failed'];

export function emptyRunState(): RunState {
  return { phase: 'idle', runError: null, totalTime: null, nodes: {}, log: [] };
}

export function isNodeStatus(value: unknown): value is NodeStatus {
  return typeof value === 'string' && (STATUSES as string[]).includes(value);
}

// The event of one SSE message, or null when its data is not an event.
export function parseEvent(text: string): WorkflowEvent | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const event = value as Partial<WorkflowEvent>;
  if (typeof event.event_type !== 'string' || typeof event.data !== 'object' || event.data === null) return null;
  return event as WorkflowEvent;
}

function numberOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function stringOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function withLog(state: RunState, entry: LogEntry): LogEntry[] {
  const log = [...state.log, entry];
  return log.length > LOG_LIMIT ? log.slice(log.length - LOG_LIMIT) : log;
}

function seconds(value: number | null): string {
  return value === null ? '' : ` in ${value < 1 ? value.toFixed(3) : value.toFixed(2)} s`;
}

export function applyEvent(state: RunState, event: WorkflowEvent, now: number, nodeNames: Record<string, string> = {}): RunState {
  const data = event.data;
  switch (event.event_type) {
    case 'workflow_started': {
      // Every node of the workflow takes part in the run: each is waiting until it starts.
      const nodes: Record<string, NodeRunState> = {};
      for (const id of Object.keys(state.nodes)) {
        nodes[id] = { status: 'pending', error: null, executionTime: null, runningSince: null };
      }
      return {
        ...state,
        phase: 'running',
        runError: null,
        totalTime: null,
        nodes,
        log: withLog(state, { at: now, kind: event.event_type, text: 'Run started', nodeId: null, failed: false }),
      };
    }
    case 'workflow_completed': {
      const total = numberOrNull(data.total_execution_time);
      return {
        ...state,
        phase: 'completed',
        totalTime: total,
        log: withLog(state, { at: now, kind: event.event_type, text: `Run completed${seconds(total)}`, nodeId: null, failed: false }),
      };
    }
    case 'workflow_failed': {
      const error = stringOrNull(data.error_message) ?? 'Unknown error';
      return {
        ...state,
        phase: 'failed',
        runError: error,
        log: withLog(state, { at: now, kind: event.event_type, text: `Run failed: ${error}`, nodeId: null, failed: true }),
      };
    }
    case 'node_status_changed': {
      const nodeId = stringOrNull(data.node_id);
      if (!nodeId || !isNodeStatus(data.status)) return state;
      const status = data.status;
      const error = status === 'failed' ? (stringOrNull(data.error_message) ?? 'Unknown error') : null;
      const executionTime = numberOrNull(data.execution_time);
      const node: NodeRunState = {
        status,
        error,
        executionTime: status === 'running' ? null : executionTime,
        runningSince: status === 'running' ? now : null,
      };
      const name = nodeNames[nodeId] ?? nodeId;
      const text =
        status === 'failed'
          ? `${name} failed: ${error}`
          : status === 'running'
            ? `${name} running`
            : `${name} ${status}${seconds(executionTime)}`;
      return {
        ...state,
        nodes: { ...state.nodes, [nodeId]: node },
        log: withLog(state, { at: now, kind: event.event_type, text, nodeId, failed: status === 'failed' }),
      };
    }
    default:
      return state;
  }
}

export interface SummaryNode {
  status?: unknown;
  error_message?: unknown;
  execution_time?: unknown;
}

export interface Summary {
  status: string;
  error_message?: string | null;
  total_execution_time?: number | null;
  nodes: Record<string, SummaryNode | Record<string, unknown>>;
}

// Replaces what the events said with what the service holds: after a reconnect events may
// have been missed, so the status answer is the truth. A node still running keeps the time it
// was first seen running.
export function applySummary(state: RunState, summary: Summary, now: number): RunState {
  const nodes: Record<string, NodeRunState> = {};
  for (const [id, raw] of Object.entries(summary.nodes)) {
    const entry = raw as SummaryNode;
    const status: NodeStatus = isNodeStatus(entry.status) ? entry.status : 'pending';
    const before = state.nodes[id];
    nodes[id] = {
      status,
      error: status === 'failed' ? (stringOrNull(entry.error_message) ?? 'Unknown error') : null,
      executionTime: status === 'running' ? null : numberOrNull(entry.execution_time),
      runningSince: status === 'running' ? (before?.status === 'running' ? before.runningSince : now) : null,
    };
  }
  const phase: RunPhase =
    summary.status === 'running' ? 'running' : summary.status === 'completed' ? 'completed' : summary.status === 'failed' ? 'failed' : 'idle';
  return {
    ...state,
    phase,
    runError: phase === 'failed' ? (summary.error_message ?? null) : null,
    totalTime: summary.total_execution_time ?? null,
    nodes,
  };
}

// Nodes added or removed on the canvas: new ones start pending, removed ones are forgotten.
export function withNodes(state: RunState, nodeIds: string[], initial: Record<string, NodeRunState> = {}): RunState {
  const nodes: Record<string, NodeRunState> = {};
  for (const id of nodeIds) {
    nodes[id] = state.nodes[id] ?? initial[id] ?? { status: 'pending', error: null, executionTime: null, runningSince: null };
  }
  return { ...state, nodes };
}
