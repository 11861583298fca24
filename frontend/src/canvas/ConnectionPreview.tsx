import { useEffect, useState } from 'react';
import { useConnection, useReactFlow } from '@xyflow/react';
import { api, call, type ConnectionVerdict } from '../api/client';
import { messageOf } from '../api/errors';
import { useEditor, type CardNode } from './editor';

interface Target {
  key: string;
  source: string;
  sourceKey: string;
  target: string;
  targetKey: string;
  x: number;
  y: number;
}

// While an edge is dragged over a port, the service's verdict on it (its preview route): a
// refusal's reason, or the score and conversion an accepted edge would carry.
export function ConnectionPreview() {
  const workflowId = useEditor((s) => s.workflowId);
  const flow = useReactFlow();
  const target = useConnection<CardNode, Target | null>((c) => {
    if (!c.inProgress || !c.toHandle?.id || !c.fromHandle.id || c.fromHandle.type === c.toHandle.type) return null;
    const out = c.fromHandle.type === 'source' ? c.fromHandle : c.toHandle;
    const into = c.fromHandle.type === 'source' ? c.toHandle : c.fromHandle;
    return {
      key: `${out.nodeId}:${out.id}->${into.nodeId}:${into.id}`,
      source: out.nodeId,
      sourceKey: out.id ?? '',
      target: into.nodeId,
      targetKey: into.id ?? '',
      x: c.to.x,
      y: c.to.y,
    };
  });
  const [verdict, setVerdict] = useState<{ key: string; verdict: ConnectionVerdict | null; error: string | null } | null>(null);
  const key = target?.key ?? null;

  useEffect(() => {
    if (!key || !target || !workflowId) return;
    let live = true;
    // A short pause, so passing over ports on the way does not ask for each of them.
    const timer = setTimeout(() => {
      call(
        api.POST('/workflows/{workflow_id}/connections/validate', {
          params: { path: { workflow_id: workflowId } },
          body: { source_node_id: target.source, target_node_id: target.target, source_output_key: target.sourceKey, target_input_key: target.targetKey },
        }),
      ).then(
        (answer) => live && setVerdict({ key, verdict: answer, error: null }),
        (failure) => live && setVerdict({ key, verdict: null, error: messageOf(failure) }),
      );
    }, 120);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // The verdict depends on the two ports only, not on where the pointer is.
  }, [key, workflowId]);

  if (!target || verdict?.key !== target.key) return null;
  const answer = verdict.verdict;
  const conversion = answer?.issues.find((issue) => issue.code === 'TYPE_CONVERSION');
  const score = conversion?.details?.compatibility_score;
  const text = verdict.error
    ? verdict.error
    : answer && !answer.is_valid
      ? answer.errors.map((e) => e.message).join('\n')
      : conversion
        ? `${conversion.message}${typeof score === 'number' ? ` (score ${score.toFixed(2)})` : ''}`
        : 'Accepted';
  const ok = !verdict.error && answer?.is_valid;
  // Above the nodes, beside the pointer.
  const at = flow.flowToScreenPosition({ x: target.x, y: target.y });
  return (
    <div
      className={ok ? 'edge-preview ok' : 'edge-preview refused'}
      style={{ left: at.x + 14, top: at.y + 14 }}
      data-testid="connection-preview"
      data-valid={ok ? 'true' : 'false'}
    >
      <span aria-hidden="true">{ok ? '✓ ' : '✕ '}</span>
      {text}
    </div>
  );
}
