// Undo and redo of graph edits go through the service: adding a node and connecting it are
// taken back and made again, and the service's graph follows each step.
import { expect, openFrontEnd, test } from './support/fixtures';
import { createWorkflow, dragEdge, dragFromPalette, listEdges, listNodes } from './support/editor';

test('undo and redo of add and connect', async ({ page, service, shot }) => {
  await openFrontEnd(page, service);
  const workflowId = await createWorkflow(page, 'History');
  const input = await dragFromPalette(page, service, workflowId, 'file_input', 150, 180);
  const outliers = await dragFromPalette(page, service, workflowId, 'outlier_detection', 560, 180);
  await dragEdge(page, input, 'output', outliers, 'dataset');
  await expect.poll(async () => (await listEdges(service, workflowId)).length).toBe(1);

  const types = async () => (await listNodes(service, workflowId)).map((n) => n.node_type).sort();
  const edges = async () =>
    Promise.all(
      (await listEdges(service, workflowId)).map(async (e) => {
        const nodes = await listNodes(service, workflowId);
        const type = (id: string) => nodes.find((n) => n.node_id === id)?.node_type;
        return `${type(e.source_node_id)}.${e.source_output_key} → ${type(e.target_node_id)}.${e.target_input_key}`;
      }),
    );

  await page.locator('.react-flow__pane').click({ position: { x: 20, y: 20 } });
  await page.keyboard.press('Control+z');
  await expect.poll(edges).toEqual([]);
  await page.keyboard.press('Control+z');
  await expect.poll(types).toEqual(['file_input']);

  await page.keyboard.press('Control+Shift+z');
  await expect.poll(types).toEqual(['file_input', 'outlier_detection']);
  await page.keyboard.press('Control+Shift+z');
  await expect.poll(edges).toEqual(['file_input.output → outlier_detection.dataset']);
  await expect(page.locator('.react-flow__edge')).toHaveCount(1);
  await shot('undo-redo');
});
