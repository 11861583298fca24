// The front end's targets, each printed beside a baseline measured in the same run (medians of
// ROUNDS, default 5), with the ratio:
//   editor bundle, gzip, without plotly          against the 300 KB target
//   first load of /frontend/ to an interactive canvas (palette filled)   vs loading /health
//   opening a workflow of 200 nodes and 300 edges, all drawn              vs a 2-node workflow
//   longest frame while a run's events update those 200 nodes            vs the same time idle
//   first paint of a 100 000-row data-set table                          vs a 1 000-row table
// Nothing here asserts a time: a shared machine's noise must not fail anything.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import type { Browser, Page } from '@playwright/test';
import { test } from '../support/fixtures';
import type { Service } from '../support/service';
import { settings } from '../support/settings';

const ROUNDS = Number(process.env.ROUNDS ?? 5);

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? (sorted[mid] as number) : ((sorted[mid - 1] as number) + (sorted[mid] as number)) / 2;
}

function report(what: string, value: number, unit: string, baselineName: string, baseline: number, target?: string): void {
  const ratio = baseline > 0 ? (value / baseline).toFixed(2) : 'n/a';
  console.log(`${what}: ${value.toFixed(1)} ${unit}; ${baselineName}: ${baseline.toFixed(1)} ${unit}; ratio ${ratio}${target ? ` (target ${target})` : ''}`);
}

async function rounds(measure: () => Promise<number>): Promise<number> {
  const values: number[] = [];
  for (let i = 0; i < ROUNDS; i++) values.push(await measure());
  return median(values);
}

// Milliseconds from the start of a fresh page's navigation until `ready` holds, in the page's
// own clock; a new context each time, so nothing is cached.
async function coldLoad(browser: Browser, url: string, ready: (page: Page) => Promise<void>): Promise<number> {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'commit' });
  await ready(page);
  const elapsed = await page.evaluate(() => performance.now());
  await context.close();
  return elapsed;
}

async function createWorkflow(service: Service, name: string): Promise<string> {
  return (await service.json<{ workflow_id: string }>('POST', '/workflows/', { name })).workflow_id;
}

async function addNode(service: Service, workflowId: string, nodeType: string, config: Record<string, unknown>): Promise<string> {
  return (await service.json<{ node_id: string }>('POST', `/workflows/${workflowId}/nodes`, { node_type: nodeType, config })).node_id;
}

async function connect(service: Service, workflowId: string, source: string, target: string, output = 'output'): Promise<void> {
  await service.json('POST', `/workflows/${workflowId}/connections`, { source_node_id: source, target_node_id: target, source_output_key: output, target_input_key: 'dataset' });
}

const SAMPLE = { file_path: 'examples/data/wing_designs.csv', id_column: 'id' };

// 1 file input, 100 outlier detections and 99 joins: each join takes a detection's inliers and
// outliers and feeds the next detection; the input also feeds the first two joins. 200 nodes,
// 300 edges, every one of which runs.
async function bigWorkflow(service: Service): Promise<string> {
  const id = await createWorkflow(service, 'Bench: 200 nodes');
  const input = await addNode(service, id, 'file_input', { name: 'Input', ...SAMPLE });
  const detections: string[] = [];
  const joins: string[] = [];
  for (let i = 0; i < 100; i++) detections.push(await addNode(service, id, 'outlier_detection', { name: `Detect ${i}` }));
  for (let i = 0; i < 99; i++) joins.push(await addNode(service, id, 'join_dataset', { name: `Join ${i}`, mode: 'rows' }));
  await connect(service, id, input, detections[0] as string);
  for (let i = 0; i < 99; i++) {
    await connect(service, id, detections[i] as string, joins[i] as string, 'output');
    await connect(service, id, detections[i] as string, joins[i] as string, 'outliers');
    await connect(service, id, joins[i] as string, detections[i + 1] as string);
  }
  await connect(service, id, input, joins[0] as string);
  await connect(service, id, input, joins[1] as string);
  return id;
}

async function smallWorkflow(service: Service): Promise<string> {
  const id = await createWorkflow(service, 'Bench: 2 nodes');
  const input = await addNode(service, id, 'file_input', { name: 'Input', ...SAMPLE });
  const detect = await addNode(service, id, 'outlier_detection', { name: 'Detect' });
  await connect(service, id, input, detect);
  return id;
}

function editorUrl(service: Service, workflowId: string): string {
  return `${service.url}/frontend/#/w/${encodeURIComponent(workflowId)}`;
}

async function drawn(page: Page, nodes: number, edges: number): Promise<void> {
  await page.waitForFunction(
    ([n, e]) => document.querySelectorAll('.react-flow__node').length >= n && document.querySelectorAll('.react-flow__edge').length >= e,
    [nodes, edges],
    { timeout: 120_000 },
  );
}

test('front-end targets', async ({ browser, service }) => {
  test.setTimeout(900_000);

  // Bundle: every script and style the editor loads, gzip -9, without the plotly chunk, which
  // is loaded only when a figure is shown.
  const assets = path.join(settings.sourceDir, 'frontend', 'ombrelfrontend', 'assets');
  let editorBytes = 0;
  let plotlyBytes = 0;
  for (const name of fs.readdirSync(assets)) {
    if (!/\.(js|css)$/.test(name)) continue;
    const size = zlib.gzipSync(fs.readFileSync(path.join(assets, name)), { level: 9 }).length;
    if (/^plotly/i.test(name)) plotlyBytes += size;
    else editorBytes += size;
  }
  console.log(`editor bundle: ${(editorBytes / 1024).toFixed(1)} KB gzip (target <= 300 KB: ratio ${(editorBytes / 1024 / 300).toFixed(2)}); plotly, loaded lazily: ${(plotlyBytes / 1024).toFixed(1)} KB gzip`);

  // First load to an interactive canvas: the palette holds the catalog and the canvas is up.
  const small = await smallWorkflow(service);
  const health = await rounds(() => coldLoad(browser, `${service.url}/health`, async () => {}));
  const firstLoad = await rounds(() =>
    coldLoad(browser, editorUrl(service, small), async (page) => {
      await page.getByTestId('palette-item-file_input').waitFor();
      await drawn(page, 2, 1);
    }),
  );
  report('first load to interactive canvas', firstLoad, 'ms', 'GET /health in the browser', health, '<= 1000 ms');

  // Opening 200 nodes and 300 edges.
  const big = await bigWorkflow(service);
  const openSmall = await rounds(() => coldLoad(browser, editorUrl(service, small), (page) => drawn(page, 2, 1)));
  const openBig = await rounds(() => coldLoad(browser, editorUrl(service, big), (page) => drawn(page, 200, 300)));
  report('open 200 nodes / 300 edges', openBig, 'ms', '2 nodes / 1 edge', openSmall, '<= 1000 ms');

  // The longest frame while a run's events update every node, against the same page idle.
  const page = await browser.newPage();
  await page.goto(editorUrl(service, big));
  await drawn(page, 200, 300);
  await page.getByTestId('stream-state').and(page.locator('[data-state="open"]')).waitFor();
  const longestFrame = async (during: () => Promise<void>) => {
    await page.evaluate(() => {
      const w = window as unknown as { __frames: { max: number; last: number; on: boolean } };
      w.__frames = { max: 0, last: performance.now(), on: true };
      const step = (t: number) => {
        const f = w.__frames;
        f.max = Math.max(f.max, t - f.last);
        f.last = t;
        if (f.on) requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    const started = Date.now();
    await during();
    const took = Date.now() - started;
    const max = await page.evaluate(() => {
      const w = window as unknown as { __frames: { max: number; on: boolean } };
      w.__frames.on = false;
      return w.__frames.max;
    });
    return { max, took };
  };
  const run = await longestFrame(async () => {
    await service.json('POST', `/workflows/${big}/execute?parallel=true`);
    await page.getByTestId('run-phase').and(page.locator('[data-phase="completed"]')).waitFor({ timeout: 120_000 });
  });
  const idle = await longestFrame(() => page.waitForTimeout(Math.max(run.took, 500)));
  report('longest frame during a 200-node run', run.max, 'ms', 'idle for as long', idle.max);
  await page.close();

  // First paint of a data-set table: 100 000 rows against 1 000.
  const tableNode = async (rows: number) => {
    const lines = ['id,span,chord,sweep,drag,mass'];
    for (let i = 1; i <= rows; i++) lines.push(`${i},${10 + (i % 7)},${1 + (i % 5) / 10},${i % 30},${300 + (i % 97)},${1 + (i % 13) / 10}`);
    const name = `rows_${rows}.csv`;
    const put = await fetch(`${service.url}/data-files/${name}?overwrite=true`, { method: 'PUT', body: lines.join('\n') + '\n' });
    const stored = (await put.json()) as { path: string };
    const id = await createWorkflow(service, `Bench: ${rows} rows`);
    const node = await addNode(service, id, 'file_input', { name: `${rows} rows`, file_path: stored.path, id_column: 'id' });
    await service.json('POST', `/workflows/${id}/nodes/${node}/execute`);
    return { id, node };
  };
  const firstPaint = async ({ id, node }: { id: string; node: string }) => {
    const context = await browser.newContext();
    const p = await context.newPage();
    await p.goto(editorUrl(service, id));
    await p.getByTestId(`node-${node}`).locator('.card-title').click();
    const started = await p.evaluate(() => performance.now());
    await p.getByTestId('inspector-tab-outputs').click();
    await p.getByTestId('dataset-row').first().waitFor({ timeout: 120_000 });
    const painted = await p.evaluate(() => new Promise<number>((resolve) => requestAnimationFrame(() => resolve(performance.now()))));
    await context.close();
    return painted - started;
  };
  const thousand = await tableNode(1_000);
  const hundredThousand = await tableNode(100_000);
  const paintSmall = await rounds(() => firstPaint(thousand));
  const paintBig = await rounds(() => firstPaint(hundredThousand));
  report('first paint of a 100 000-row table', paintBig, 'ms', '1 000 rows', paintSmall, '<= 1000 ms');
});
