// The fixtures of every scenario: one stand-in design tool per worker, a service of its own per
// test (so no test sees another's workflows), the page (whose uncaught errors a failed test
// reports), and `shot`, which saves a screenshot of the page into the build tree under the
// scenario's name.
import { test as base, expect, type Page } from '@playwright/test';
import fs from 'node:fs';
import path from 'node:path';
import { DesignToolStub, Service } from './service';
import { settings } from './settings';

type TestFixtures = {
  service: Service;
  shot: (name: string) => Promise<void>;
};
type WorkerFixtures = { stub: DesignToolStub };

export const test = base.extend<TestFixtures, WorkerFixtures>({
  stub: [
    async ({}, use) => {
      const stub = await DesignToolStub.start();
      await use(stub);
      await stub.stop();
    },
    { scope: 'worker' },
  ],
  service: async ({ stub }, use, testInfo) => {
    const service = new Service({ TULMEX_BASE_URL: stub.url });
    await service.start();
    await use(service);
    if (testInfo.status !== testInfo.expectedStatus) await testInfo.attach('service log', { body: service.log });
    await service.dispose();
  },
  // The page's uncaught errors go with a failed test's report: a blank page says nothing.
  page: async ({ page }, use, testInfo) => {
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.stack ?? e.message));
    await use(page);
    if (testInfo.status !== testInfo.expectedStatus && errors.length > 0) await testInfo.attach('page errors', { body: errors.join('\n\n') });
  },
  shot: async ({ page }, use) => {
    fs.mkdirSync(settings.screenshotDir, { recursive: true });
    await use(async (name: string) => {
      await page.screenshot({ path: path.join(settings.screenshotDir, `${name}.png`) });
    });
  },
});

export { expect };

// Opens the front end served by `service`, at the workflow list or at one workflow's editor.
export async function openFrontEnd(page: Page, service: Service, workflowId?: string): Promise<void> {
  await page.goto(`${service.url}/frontend/${workflowId ? `#/w/${encodeURIComponent(workflowId)}` : ''}`);
}
