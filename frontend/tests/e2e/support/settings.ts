// What the tests are given by CTest, each from an environment variable; a missing one stops the
// run at once with its name rather than a test later with a puzzling failure.
import fs from 'node:fs';
import path from 'node:path';

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the browser tests through CTest (make test)`);
  return value;
}

export const settings = {
  get runOmbrel() {
    return required('OMBREL_RUN_OMBREL');
  },
  get tulmexStub() {
    return required('OMBREL_TULMEX_STUB');
  },
  get stubPools() {
    return required('OMBREL_STUB_POOLS');
  },
  // The service runs from here: it finds frontend/ombrelfrontend and examples/data below it.
  get sourceDir() {
    return required('OMBREL_SOURCE_DIR');
  },
  get chromium() {
    const chromium = process.env.OMBREL_CHROMIUM ?? '/usr/bin/chromium';
    if (!fs.existsSync(chromium)) throw new Error(`${chromium} not found: scripts/bootstrap --browser installs Debian's chromium`);
    return chromium;
  },
  resultsDir: process.env.OMBREL_E2E_RESULTS ?? path.resolve('test-results'),
  screenshotDir: process.env.OMBREL_E2E_SCREENSHOTS ?? path.resolve('screenshots'),
};
