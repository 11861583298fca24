// The graph edits of one workflow as API calls, in the shape the edit history drives.
import { api, call, type ConnectionVerdict, type NewNodeBody } from '../api/client';
import type { Config, EdgeRef, GraphApi } from './history';

export interface WorkflowGraphApi extends GraphApi {
  // The service's verdict on the last edge it accepted (score, conversions), by edge id.
  lastVerdict: ConnectionVerdict | null;
}

export function edgeId(edge: EdgeRef): string {
  return `${edge.source}:${edge.sourceKey}->${edge.target}:${edge.targetKey}`;
}

export function workflowGraphApi(workflowId: string): WorkflowGraphApi {
  const path = { workflow_id: workflowId };
  const graph: WorkflowGraphApi = {
    lastVerdict: null,
    async addNode(nodeType: string, config: Config) {
      // The type and its configuration come from the catalog at run time; the service checks both.
      const body = { node_type: nodeType, config } as NewNodeBody;
      const node = await call(api.POST('/workflows/{workflow_id}/nodes', { params: { path }, body }));
      return { nodeId: node.node_id, config: node.config };
    },
    async removeNode(nodeId: string) {
      await call(api.DELETE('/workflows/{workflow_id}/nodes/{node_id}', { params: { path: { ...path, node_id: nodeId } } }));
    },
    async addConnection(edge: EdgeRef) {
      graph.lastVerdict = await call(
        api.POST('/workflows/{workflow_id}/connections', {
          params: { path },
          body: {
            source_node_id: edge.source,
            target_node_id: edge.target,
            source_output_key: edge.sourceKey,
            target_input_key: edge.targetKey,
          },
        }),
      );
    },
    async removeConnection(edge: EdgeRef) {
      await call(
        api.DELETE('/workflows/{workflow_id}/connections', {
          params: {
            path,
            query: {
              source_node_id: edge.source,
              target_node_id: edge.target,
              source_output_key: edge.sourceKey,
              target_input_key: edge.targetKey,
            },
          },
        }),
      );
    },
    async updateConfig(nodeId: string, config: Config) {
      await call(
        api.PATCH('/workflows/{workflow_id}/nodes/{node_id}', { params: { path: { ...path, node_id: nodeId } }, body: { config } }),
      );
    },
  };
  return graph;
}
