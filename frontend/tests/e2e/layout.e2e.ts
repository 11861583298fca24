// A node moved and a canvas panned are as they were left after the page is loaded again:
// positions and viewport are kept in the UI store under layout:{workflow_id}.
import { expect, openFrontEnd, test } from './support/fixtures';
import { card, createWorkflow, dragFromPalette } from './support/editor';
import type { Page } from '@playwright/test';

interface Drawn {
  node: [number, number]; // the node's place on the canvas
  viewport: [number, number, number]; // pan x, pan y, zoom
}

function numbers(transform: string): number[] {
  return (transform.match(/-?\d+(\.\d+)?(e-?\d+)?/g) ?? []).map(Number);
}

// As React Flow draws them: the node wrapper's translate and the viewport's translate and scale.
async function drawnLayout(page: Page, nodeId: string): Promise<Drawn> {
  const node = numbers(await card(page, nodeId).evaluate((el) => (el.closest('.react-flow__node') as HTMLElement).style.transform));
  const viewport = numbers(await page.locator('.react-flow__viewport').evaluate((el) => (el as HTMLElement).style.transform));
  return { node: [node[0] ?? NaN, node[1] ?? NaN], viewport: [viewport[0] ?? NaN, viewport[1] ?? NaN, viewport[2] ?? 1] };
}

// The store keeps positions in whole pixels.
function near(a: number[], b: number[]): boolean {
  return a.length === b.length && a.every((v, i) => Math.abs(v - (b[i] as number)) <= 1);
}

async function drag(page: Page, from: { x: number; y: number }, by: { x: number; y: number }): Promise<void> {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + by.x, from.y + by.y, { steps: 12 });
  await page.mouse.up();
}

test('reload restores the layout', async ({ page, service, shot }) => {
  await openFrontEnd(page, service);
  const workflowId = await createWorkflow(page, 'Layout');
  const node = await dragFromPalette(page, service, workflowId, 'file_input', 150, 150);
  const dropped = await drawnLayout(page, node.node_id);

  const title = await card(page, node.node_id).locator('.card-title').boundingBox();
  if (!title) throw new Error('the node is not on the screen');
  await drag(page, { x: title.x + 20, y: title.y + 8 }, { x: 180, y: 120 });
  const pane = await page.locator('.react-flow__pane').boundingBox();
  if (!pane) throw new Error('no canvas pane');
  await drag(page, { x: pane.x + pane.width - 60, y: pane.y + pane.height - 60 }, { x: -90, y: -40 });
  const left = await drawnLayout(page, node.node_id);
  expect(near(left.node, dropped.node)).toBe(false);
  expect(near(left.viewport, dropped.viewport)).toBe(false);

  // Saved once the store holds both the moved node and the panned view.
  const key = encodeURIComponent(`layout:${workflowId}`);
  const stored = async (): Promise<Drawn | null> => {
    const answer = await fetch(`${service.url}/ui-store/${key}`);
    if (!answer.ok) return null;
    const layout = JSON.parse(((await answer.json()) as { data: string }).data) as {
      positions: Record<string, [number, number]>;
      viewport: { x: number; y: number; zoom: number } | null;
    };
    const p = layout.positions[node.node_id];
    const v = layout.viewport;
    return p && v ? { node: p, viewport: [v.x, v.y, v.zoom] } : null;
  };
  await expect.poll(async () => {
    const s = await stored();
    return s !== null && near(s.node, left.node) && near(s.viewport, left.viewport);
  }).toBe(true);

  await page.reload();
  await expect(card(page, node.node_id)).toBeVisible();
  const restored = await drawnLayout(page, node.node_id);
  expect(near(restored.node, left.node), `${restored.node} vs ${left.node}`).toBe(true);
  expect(near(restored.viewport, left.viewport), `${restored.viewport} vs ${left.viewport}`).toBe(true);
  await shot('layout-restored');
});
