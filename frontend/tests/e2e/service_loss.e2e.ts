// The service goes away under an open page and comes back on the same address: a banner says so
// while it is gone, and the page recovers by itself once it answers again.
import { expect, openFrontEnd, test } from './support/fixtures';
import { createWorkflow } from './support/editor';

test('service stopped and restarted: banner, then recovery', async ({ page, service, shot }) => {
  await openFrontEnd(page, service);
  await createWorkflow(page, 'Going away');
  await expect(page.getByTestId('stream-state')).toHaveAttribute('data-state', 'open');

  await service.stop();
  await expect(page.getByTestId('service-banner')).toBeVisible();
  await shot('service-lost');

  await service.start();
  await expect(page.getByTestId('service-banner')).toBeHidden();
  // Workflows live in the service's memory: the restarted one no longer has this one, and the
  // page says so instead of showing a stale canvas.
  await expect(page.getByText('This workflow is not on the service')).toBeVisible();
});
