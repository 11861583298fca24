// The front end's benchmark (targets.bench.ts) as one Playwright run: the service and the
// stand-in design tool from the browser tests' fixtures, Debian's Chromium, one worker.
import { defineConfig } from '@playwright/test';
import { settings } from '../support/settings';

export default defineConfig({
  testDir: '.',
  testMatch: '*.bench.ts',
  workers: 1,
  timeout: 600_000,
  reporter: [['list']],
  outputDir: settings.resultsDir,
  use: {
    browserName: 'chromium',
    launchOptions: { executablePath: settings.chromium },
    viewport: { width: 1440, height: 900 },
  },
});
