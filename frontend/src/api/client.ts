// The one API client. Types come from the service's OpenAPI document (schema.gen.ts, made by
// `npm run gen:api`); the front end is served by the service, so every path is same-origin.
import createClient from 'openapi-fetch';
import type { components, paths } from './schema.gen';
import { ApiError, detailOf } from './errors';
import { connection } from '../app/connection';

export type Schemas = components['schemas'];
export type NodeTypeInfo = Schemas['NodeRegistryInfo'];
export type WorkflowInfo = Schemas['WorkflowResponse'];
export type NodeInfo = Schemas['NodeResponse'];
export type EdgeInfo = Schemas['NodeConnection'];
export type ConnectionVerdict = Schemas['ConnectionValidationResponse'];
export type ValidationIssue = Schemas['ValidationIssueResponse'];
export type ExecutionSummary = Schemas['ExecutionResponse'];
export type PoolRun = Schemas['DesignPoolListItem'];
export type PoolInfo = Schemas['DesignPoolInfo'];
export type PoolData = Schemas['DataSetResponse'];
// The add-node body: one form per registered node type, told apart by node_type.
export type NewNodeBody = paths['/workflows/{workflow_id}/nodes']['post']['requestBody']['content']['application/json'];

export const api = createClient<paths>({ baseUrl: '' });

interface Outcome<T> {
  data?: T;
  error?: unknown;
  response: Response;
}

// Awaits one openapi-fetch call: the answer's data, or an ApiError. A request that could not
// be sent marks the service unreachable; any answer marks it reachable again.
export async function call<T>(request: Promise<Outcome<T>>): Promise<T> {
  let outcome: Outcome<T>;
  try {
    outcome = await request;
  } catch (failure) {
    if (failure instanceof DOMException && failure.name === 'AbortError') throw failure;
    connection.lost();
    throw new ApiError(0, '');
  }
  connection.reached();
  if (outcome.response.ok) return outcome.data as T;
  throw new ApiError(outcome.response.status, detailOf(outcome.error));
}
