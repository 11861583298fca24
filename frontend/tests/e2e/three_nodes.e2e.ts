// The workflow a person builds first, entirely in the page: the sample CSV, outlier detection and
// a plot, dragged from the palette and wired port to port, configured, run; each node turns
// completed as the run's events arrive, then the table and the figure are shown.
import { expect, openFrontEnd, test } from './support/fixtures';
import { card, createWorkflow, dragEdge, dragFromPalette, inspect, listEdges, status } from './support/editor';

test('file_input → outlier_detection → interactive_plot, built by dragging and run live', async ({ page, service, shot }) => {
  await openFrontEnd(page, service);
  const workflowId = await createWorkflow(page, 'Wing study');

  // Staggered, so that the three cards fit the canvas between the palette and the inspector.
  const input = await dragFromPalette(page, service, workflowId, 'file_input', 40, 80);
  const outliers = await dragFromPalette(page, service, workflowId, 'outlier_detection', 290, 300);
  const plot = await dragFromPalette(page, service, workflowId, 'interactive_plot', 540, 80);

  await dragEdge(page, input, 'output', outliers, 'dataset');
  await dragEdge(page, outliers, 'output', plot, 'dataset');
  await expect.poll(async () => (await listEdges(service, workflowId)).length).toBe(2);

  await inspect(page, input.node_id);
  await page.getByTestId('field-file_path').fill('examples/data/wing_designs.csv');
  await page.getByTestId('field-id_column').fill('id');
  await page.getByTestId('config-save').click();
  await expect(page.getByTestId('config-save')).toBeDisabled();

  await page.getByTestId('run-button').click();
  for (const node of [input, outliers, plot]) await expect(status(page, node.node_id)).toHaveAttribute('data-status', 'completed');
  // The statuses came with the run's events: the log lists each node's change.
  for (const node of [input, outliers, plot]) await expect(page.getByTestId('run-log-entry').filter({ hasText: node.name })).not.toHaveCount(0);

  await inspect(page, input.node_id, 'outputs');
  const table = page.getByTestId('dataset-table');
  await expect(table).toHaveAttribute('data-rows', '12');
  await expect(page.getByTestId('dataset-col-drag')).toBeVisible();
  await expect(page.getByTestId('dataset-row').first()).toBeVisible();

  await inspect(page, plot.node_id, 'outputs');
  await expect(page.getByTestId('plot-figure').locator('.main-svg').first()).toBeVisible();
  await page.locator('.react-flow__controls-fitview').click();
  await expect(card(page, input.node_id)).toBeInViewport();
  await shot('three-node-workflow');
});
