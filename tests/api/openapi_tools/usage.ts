// What a browser front end reads through the client generated from the service's document. It
// must compile: answers that the document leaves untyped would make these reads errors.
import type { components, paths } from "./api";

type Schemas = components["schemas"];
type Outputs =
  paths["/workflows/{workflow_id}/nodes/{node_id}/outputs"]["get"]["responses"][200]["content"]["application/json"];
type WorkflowNotFound =
  paths["/workflows/{workflow_id}"]["get"]["responses"][404]["content"]["application/json"];
type CreateRefused = paths["/workflows/"]["post"]["responses"][422]["content"]["application/json"];

// The all-outputs form keyed by output key, and a data set's JSON form under `data`.
export function outputCreatedAt(answer: Outputs): string {
  if ("outputs" in answer) {
    const output: Schemas["NodeOutputEntry"] = answer.outputs["output"];
    return output.created_at;
  }
  return answer.output_key + " " + answer.created_at;
}

function isDataSet(data: Schemas["NodeOutputEntry"]["data"]): data is Schemas["DataSet"] {
  return data !== null && typeof data === "object" && !Array.isArray(data) && data.type === "DataSet";
}

export function designIds(entry: Schemas["NodeOutputEntry"]): number[] {
  const data = entry.data;
  if (isDataSet(data)) return data.data.map((row) => row[0] ?? Number.NaN);
  return [];
}

export function notFoundText(answer: WorkflowNotFound): string {
  return answer.detail;
}

export function refusedMembers(answer: CreateRefused): string[] {
  return answer.detail.map((entry) => entry.loc.join(".") + ": " + entry.msg);
}
