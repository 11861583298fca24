// What the service refuses reaches the person in its own words: an edge between incompatible
// ports, with the validator's message, and a configuration value, on the field it names.
import { expect, openFrontEnd, test } from './support/fixtures';
import { createWorkflow, dragEdge, dragFromPalette, inspect, listEdges, listNodes } from './support/editor';

interface Verdict {
  is_valid: boolean;
  errors: { message: string }[];
}

test('an incompatible edge is refused with the service message', async ({ page, service, shot }) => {
  await openFrontEnd(page, service);
  const workflowId = await createWorkflow(page, 'Refused edge');
  const plot = await dragFromPalette(page, service, workflowId, 'interactive_plot', 150, 180);
  const outliers = await dragFromPalette(page, service, workflowId, 'outlier_detection', 560, 180);

  // What the service says of this edge, asked without adding it.
  const verdict = await service.json<Verdict>('POST', `/workflows/${workflowId}/connections/validate`, {
    source_node_id: plot.node_id,
    target_node_id: outliers.node_id,
    source_output_key: 'figure',
    target_input_key: 'dataset',
  });
  expect(verdict.is_valid).toBe(false);
  const message = verdict.errors[0]?.message ?? '';
  expect(message).not.toBe('');

  await dragEdge(page, plot, 'figure', outliers, 'dataset');
  await expect(page.getByTestId('notice-error').filter({ hasText: message })).toBeVisible();
  expect(await listEdges(service, workflowId)).toEqual([]);
  await expect(page.locator('.react-flow__edge')).toHaveCount(0);
  await shot('incompatible-edge');
});

test('a refused configuration value is shown on its field', async ({ page, service, shot }) => {
  await openFrontEnd(page, service);
  const workflowId = await createWorkflow(page, 'Refused field');
  const input = await dragFromPalette(page, service, workflowId, 'file_input', 200, 180);

  await inspect(page, input.node_id);
  await page.getByTestId('field-delimiter').fill(';;');
  await page.getByTestId('config-save').click();
  const error = page.getByTestId('field-error-delimiter');
  await expect(error).toBeVisible();
  await expect(error).not.toBeEmpty();
  // Nothing of the refused edit reached the node.
  const [node] = await listNodes(service, workflowId);
  expect((node as unknown as { config: { delimiter: string } }).config.delimiter).toBe(',');
  await shot('field-error');
});
