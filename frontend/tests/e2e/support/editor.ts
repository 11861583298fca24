// What a person does in the editor, as the scenarios need it: every step goes through the page
// (drag, click, keys); the service is read only to learn the ids it gave.
import { expect, type Locator, type Page } from '@playwright/test';
import type { Service } from './service';

export interface NodeInfo {
  node_id: string;
  node_type: string;
  name: string;
  status: string;
}
export interface EdgeInfo {
  source_node_id: string;
  target_node_id: string;
  source_output_key: string;
  target_input_key: string;
}

// Creates a workflow from the list page and waits for its editor; the workflow's id.
export async function createWorkflow(page: Page, name: string): Promise<string> {
  await page.getByTestId('workflow-name-input').fill(name);
  await page.getByTestId('workflow-create-button').click();
  await expect(page.getByTestId('canvas')).toBeVisible();
  const found = /#\/w\/([^/]+)/.exec(new URL(page.url()).hash);
  if (!found) throw new Error(`no workflow in ${page.url()}`);
  return decodeURIComponent(found[1] as string);
}

export function listNodes(service: Service, workflowId: string): Promise<NodeInfo[]> {
  return service.json<NodeInfo[]>('GET', `/workflows/${workflowId}/nodes`);
}

export function listEdges(service: Service, workflowId: string): Promise<EdgeInfo[]> {
  return service.json<EdgeInfo[]>('GET', `/workflows/${workflowId}/connections`);
}

// Waits until the service holds one node more of `nodeType` than `before` lists; that node.
async function newNode(service: Service, workflowId: string, nodeType: string, before: NodeInfo[]): Promise<NodeInfo> {
  const known = new Set(before.map((n) => n.node_id));
  let added: NodeInfo | undefined;
  await expect
    .poll(async () => {
      added = (await listNodes(service, workflowId)).find((n) => n.node_type === nodeType && !known.has(n.node_id));
      return added !== undefined;
    })
    .toBe(true);
  return added as NodeInfo;
}

export function card(page: Page, nodeId: string): Locator {
  return page.getByTestId(`node-${nodeId}`);
}

// Drags a node type from the palette onto the canvas at (x, y) of the canvas' box; the node.
export async function dragFromPalette(page: Page, service: Service, workflowId: string, nodeType: string, x: number, y: number): Promise<NodeInfo> {
  const before = await listNodes(service, workflowId);
  await page.getByTestId(`palette-item-${nodeType}`).dragTo(page.getByTestId('canvas'), { targetPosition: { x, y } });
  const node = await newNode(service, workflowId, nodeType, before);
  await expect(card(page, node.node_id)).toBeVisible();
  return node;
}

// Drags from an output port to an input port with the mouse, as React Flow expects.
export async function dragEdge(page: Page, from: NodeInfo, output: string, to: NodeInfo, input: string): Promise<void> {
  const source = page.getByTestId(`port-${from.node_id}-out-${output}`);
  const target = page.getByTestId(`port-${to.node_id}-in-${input}`);
  const a = await source.boundingBox();
  const b = await target.boundingBox();
  if (!a || !b) throw new Error('a port is not on the screen');
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2 + 20, { steps: 8 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 8 });
  await page.mouse.up();
}

// Selects a node by clicking its title and opens one of the inspector's tabs.
export async function inspect(page: Page, nodeId: string, tab: 'config' | 'outputs' = 'config'): Promise<void> {
  await card(page, nodeId).locator('.card-title').click();
  await page.getByTestId(`inspector-tab-${tab}`).click();
}

export function status(page: Page, nodeId: string): Locator {
  return page.getByTestId(`node-status-${nodeId}`);
}
