// Runs of the open workflow and of single nodes. Progress arrives over the event stream; the
// answer of a run is the service's summary, which settles every node's state at the end.
import { api, call } from '../api/client';
import { ApiError, messageOf } from '../api/errors';
import { notify } from '../app/notices';
import { refresh, refreshStatus, setRunState, useEditor } from '../canvas/editor';
import { applySummary, type Summary } from './runState';

function workflowPath(): { workflow_id: string } | null {
  const workflowId = useEditor.getState().workflowId;
  return workflowId ? { workflow_id: workflowId } : null;
}

export async function runWorkflow(parallel: boolean): Promise<void> {
  const path = workflowPath();
  if (!path) return;
  try {
    const summary = await call(api.POST('/workflows/{workflow_id}/execute', { params: { path, query: { parallel } } }));
    setRunState((run) => applySummary(run, summary as Summary, Date.now()));
  } catch (failure) {
    // A failed run answers 500 with the failing node's message; the node shows it too.
    notify('error', 'The run failed', messageOf(failure));
    await refreshStatus();
  }
  await refresh().catch(() => undefined);
}

export async function runNode(nodeId: string): Promise<void> {
  const path = workflowPath();
  if (!path) return;
  try {
    await call(api.POST('/workflows/{workflow_id}/nodes/{node_id}/execute', { params: { path: { ...path, node_id: nodeId } } }));
  } catch (failure) {
    notify('error', 'The node failed', messageOf(failure));
  }
  await refresh().catch(() => undefined);
}

export async function clearCache(nodeId: string): Promise<void> {
  const path = workflowPath();
  if (!path) return;
  try {
    await call(api.DELETE('/workflows/{workflow_id}/nodes/{node_id}/cache', { params: { path: { ...path, node_id: nodeId } } }));
    notify('success', 'Cache cleared', 'The next run computes this node again.');
  } catch (failure) {
    notify('error', 'The cache was not cleared', failure instanceof ApiError ? failure.message : messageOf(failure));
  }
}
