// Browser tests against the real service: Debian's Chromium (no browser is ever downloaded),
// one worker, since every test starts a service of its own and the machines are shared.
// CTest passes the programs and folders in the environment (see CMakeLists.txt).
import { defineConfig } from '@playwright/test';
import { settings } from './support/settings';

export default defineConfig({
  testDir: '.',
  testMatch: '*.e2e.ts',
  workers: 1,
  timeout: 90_000,
  expect: { timeout: 15_000 },
  reporter: [['list']],
  outputDir: settings.resultsDir,
  use: {
    browserName: 'chromium',
    launchOptions: { executablePath: settings.chromium },
    viewport: { width: 1440, height: 900 },
    trace: 'retain-on-failure',
  },
});
