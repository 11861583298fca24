// Runs beyond the first workflow: a design pool added from the pool browser runs, and a failing
// node shows the failure's text on the canvas.
import { expect, openFrontEnd, test } from './support/fixtures';
import { card, createWorkflow, dragFromPalette, inspect, listNodes, status } from './support/editor';

test('a pool added from the design-pool browser runs', async ({ page, service, shot }) => {
  await openFrontEnd(page, service);
  const workflowId = await createWorkflow(page, 'Pool');
  await page.getByTestId('side-tab-pools').click();
  await expect(page.getByTestId('pool-run-1')).toBeVisible();
  await page.getByTestId('pool-add-1').click();
  await expect.poll(async () => (await listNodes(service, workflowId)).map((n) => n.node_type)).toEqual(['tulmex_data']);
  const [pool] = await listNodes(service, workflowId);
  if (!pool) throw new Error('no pool node');
  await expect(card(page, pool.node_id)).toBeVisible();

  await page.getByTestId('run-button').click();
  await expect(status(page, pool.node_id)).toHaveAttribute('data-status', 'completed');
  await inspect(page, pool.node_id, 'outputs');
  await expect(page.getByTestId('dataset-table')).toHaveAttribute('data-rows', '300');
  await shot('design-pool');
});

test('a failing node shows its message', async ({ page, service, shot }) => {
  await openFrontEnd(page, service);
  const workflowId = await createWorkflow(page, 'Failure');
  const input = await dragFromPalette(page, service, workflowId, 'file_input', 200, 180);
  await inspect(page, input.node_id);
  await page.getByTestId('field-file_path').fill('examples/data/no_such_file.csv');
  await page.getByTestId('config-save').click();
  await expect(page.getByTestId('config-save')).toBeDisabled();

  await page.getByTestId('run-button').click();
  await expect(status(page, input.node_id)).toHaveAttribute('data-status', 'failed');
  // The text is the service's own, as the node's record holds it.
  const [node] = await listNodes(service, workflowId);
  const message = (node as unknown as { error_message: string | null }).error_message ?? '';
  expect(message).toContain('no_such_file.csv');
  await expect(page.getByTestId(`node-error-${input.node_id}`)).toContainText('no_such_file.csv');
  await shot('failing-node');
});
