// The page loads from the service and its palette lists every node type of the catalog.
import { expect, openFrontEnd, test } from './support/fixtures';

test('the editor opens with the whole catalog in the palette', async ({ page, service, shot }) => {
  const { groups } = await service.json<{ groups: Record<string, { node_type: string }[]> }>('GET', '/noderegistry');
  const catalog = Object.values(groups).flat();
  expect(catalog.length).toBeGreaterThan(0);

  await openFrontEnd(page, service);
  await page.getByTestId('workflow-name-input').fill('Smoke');
  await page.getByTestId('workflow-create-button').click();
  await expect(page.getByTestId('canvas')).toBeVisible();
  for (const { node_type } of catalog) await expect(page.getByTestId(`palette-item-${node_type}`)).toBeVisible();
  await shot('smoke');
});
