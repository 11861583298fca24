// The node catalog: every node type as /noderegistry lists it, in its groups, and the
// configuration schemas, each fetched once when first needed.
import { create } from 'zustand';
import { api, call, type NodeTypeInfo } from '../api/client';
import { fieldsFromSchema, type FieldSpec } from '../inspector/schemaForm';

interface CatalogState {
  loaded: boolean;
  error: string | null;
  // Group name → node types, in the order the service groups them.
  groups: [string, NodeTypeInfo[]][];
  types: Record<string, NodeTypeInfo>;
}

export const useCatalog = create<CatalogState>(() => ({ loaded: false, error: null, groups: [], types: {} }));

export async function loadCatalog(): Promise<void> {
  try {
    const answer = await call(api.GET('/noderegistry'));
    const groups = Object.entries(answer.groups);
    const types: Record<string, NodeTypeInfo> = {};
    for (const [, list] of groups) for (const info of list) types[info.node_type] = info;
    useCatalog.setState({ loaded: true, error: null, groups, types });
  } catch (failure) {
    useCatalog.setState({ error: failure instanceof Error ? failure.message : String(failure) });
  }
}

const schemas = new Map<string, Promise<FieldSpec[]>>();

// The form fields of a node type's configuration. A failed fetch is forgotten, so the next
// call asks again.
export function configFields(nodeType: string): Promise<FieldSpec[]> {
  let fields = schemas.get(nodeType);
  if (!fields) {
    fields = call(api.GET('/noderegistry/{node_type}/schema', { params: { path: { node_type: nodeType } } })).then(
      (schema) => fieldsFromSchema(schema),
    );
    fields.catch(() => schemas.delete(nodeType));
    schemas.set(nodeType, fields);
  }
  return fields;
}

// Whether a node type matches a search: its name, description, type or one of its tags.
export function matchesSearch(info: NodeTypeInfo, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const tags = info.tags ?? [];
  return [info.name, info.description, info.node_type, ...tags].some((text) => text.toLowerCase().includes(q));
}
