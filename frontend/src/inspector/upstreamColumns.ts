// The column names of the data sets that flow into a node, for the column pickers of its form:
// read from the outputs of its sources that have run. A source that has not run offers none.
import { api, call } from '../api/client';
import type { EdgeRef } from '../canvas/history';
import type { NodeInfo } from '../api/client';
import { isDataSetJson } from '../outputs/dataset';

export async function upstreamColumns(workflowId: string, nodeId: string, edges: EdgeRef[], nodes: Record<string, NodeInfo>): Promise<string[]> {
  const sources = edges.filter((e) => e.target === nodeId && nodes[e.source]?.has_outputs);
  const names = new Set<string>();
  await Promise.all(
    sources.map(async (edge) => {
      try {
        const answer = (await call(
          api.GET('/workflows/{workflow_id}/nodes/{node_id}/outputs', {
            params: { path: { workflow_id: workflowId, node_id: edge.source }, query: { output_key: edge.sourceKey } },
          }),
        )) as { data?: unknown };
        if (isDataSetJson(answer.data)) for (const p of answer.data.registry.parameters) names.add(p.name);
      } catch {
        // A source whose output cannot be read offers no names; the field still takes text.
      }
    }),
  );
  return [...names];
}
