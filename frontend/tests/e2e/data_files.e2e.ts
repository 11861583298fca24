// A person's own CSV from the browser: uploaded into the data folder, listed beside the samples,
// refused while its name is taken and replaced on request, read by a File Input node, deleted.
import fs from 'node:fs';
import path from 'node:path';
import { expect, openFrontEnd, test } from './support/fixtures';
import { card, createWorkflow, inspect, listNodes, status } from './support/editor';

const CSV = 'id,span,drag\n1,10.5,301\n2,11.0,298\n3,12.5,305\n';

test('a CSV uploaded from the browser is read by a File Input node', async ({ page, service, shot }) => {
  await openFrontEnd(page, service);
  const workflowId = await createWorkflow(page, 'My data');
  await page.getByTestId('side-tab-files').click();
  // The samples shipped with the service are there before anything is sent.
  await expect(page.getByTestId('file-wing_designs.csv')).toBeVisible();

  const file = { name: 'my_designs.csv', mimeType: 'text/csv', buffer: Buffer.from(CSV) };
  await page.getByTestId('files-input').setInputFiles(file);
  await expect(page.getByTestId('file-my_designs.csv')).toBeVisible();
  expect(fs.readFileSync(path.join(service.dataDir, 'my_designs.csv'), 'utf8')).toBe(CSV);

  // The same name again is refused until the person asks to replace it.
  const changed = CSV + '4,13.0,310\n';
  await page.getByTestId('files-input').setInputFiles({ ...file, buffer: Buffer.from(changed) });
  await expect(page.getByTestId('files-exists')).toBeVisible();
  expect(fs.readFileSync(path.join(service.dataDir, 'my_designs.csv'), 'utf8')).toBe(CSV);
  await page.getByTestId('files-replace').click();
  await expect(page.getByTestId('files-exists')).toBeHidden();
  await expect.poll(() => fs.readFileSync(path.join(service.dataDir, 'my_designs.csv'), 'utf8')).toBe(changed);

  await page.getByTestId('file-use-my_designs.csv').click();
  await expect.poll(async () => (await listNodes(service, workflowId)).length).toBe(1);
  const [node] = await listNodes(service, workflowId);
  if (!node) throw new Error('no node');
  await expect(card(page, node.node_id)).toBeVisible();
  await page.getByTestId('run-button').click();
  await expect(status(page, node.node_id)).toHaveAttribute('data-status', 'completed');
  await inspect(page, node.node_id, 'outputs');
  await expect(page.getByTestId('dataset-table')).toHaveAttribute('data-rows', '4');
  await shot('data-files');

  await page.getByTestId('side-tab-files').click();
  await page.getByTestId('file-delete-my_designs.csv').click();
  await page.getByTestId('file-delete-confirm-my_designs.csv').click();
  await expect(page.getByTestId('file-my_designs.csv')).toBeHidden();
  expect(fs.existsSync(path.join(service.dataDir, 'my_designs.csv'))).toBe(false);
});
