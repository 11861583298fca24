// The real service and the stand-in design tool as child processes on ephemeral loopback ports.
//
//   const stub = await DesignToolStub.start();
//   const service = new Service({ TULMEX_BASE_URL: stub.url });
//   await service.start();           // resolves once /health answers
//   await service.stop();            // SIGTERM, waits for the exit
//   await service.start();           // again, on the same port: a page open on it recovers
//
// The service runs from the source tree (where it finds frontend/ombrelfrontend and the sample
// files' relative paths), reads no configuration file, and keeps uploads in a scratch folder.
import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { settings } from './settings';

const START_LIMIT_MS = 30_000;

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as net.AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

// Only what the programs need from this process: a developer's OMBREL_*, CORS_ORIGINS or
// TULMEX_* settings must not reach the service under test.
function baseEnvironment(): NodeJS.ProcessEnv {
  const kept = ['PATH', 'HOME', 'LANG', 'LC_ALL', 'TZ', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'];
  return Object.fromEntries(kept.filter((k) => process.env[k] !== undefined).map((k) => [k, process.env[k]]));
}

function exited(child: ChildProcess): Promise<void> {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once('exit', () => resolve());
  });
}

export class DesignToolStub {
  private constructor(
    private readonly child: ChildProcess,
    readonly url: string,
  ) {}

  static start(): Promise<DesignToolStub> {
    const child = spawn(settings.tulmexStub, ['--pools', settings.stubPools, '--port', '0', '--log-level', 'warning'], {
      env: baseEnvironment(),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    return new Promise((resolve, reject) => {
      let output = '';
      const timer = setTimeout(() => reject(new Error(`tulmex_stub did not start:\n${output}`)), START_LIMIT_MS);
      const read = (chunk: Buffer) => {
        output += chunk.toString();
        const found = /listening on (http:\/\/[^\s]+)/.exec(output);
        if (found) {
          clearTimeout(timer);
          resolve(new DesignToolStub(child, found[1] as string));
        }
      };
      child.stdout?.on('data', read);
      child.stderr?.on('data', read);
      child.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`tulmex_stub ended with ${code}:\n${output}`));
      });
    });
  }

  async stop(): Promise<void> {
    this.child.kill('SIGTERM');
    await exited(this.child);
  }
}

export class Service {
  readonly dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-e2e-data-'));
  private child: ChildProcess | undefined;
  private port = 0;
  // Everything the service wrote, for the report of a failed test.
  log = '';

  constructor(private readonly extraEnv: Record<string, string> = {}) {}

  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  async start(): Promise<void> {
    if (this.port === 0) this.port = await freePort();
    const child = spawn(settings.runOmbrel, ['--host', '127.0.0.1', '--port', String(this.port), '--config', '/dev/null', '--log-level', 'warning'], {
      cwd: settings.sourceDir,
      env: {
        ...baseEnvironment(),
        OMBREL_ACCESS_LOG: 'false',
        OMBREL_DATA_DIR: this.dataDir,
        TULMEX_MAX_RETRIES: '1',
        ...this.extraEnv,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.child = child;
    child.stdout?.on('data', (c: Buffer) => (this.log += c.toString()));
    child.stderr?.on('data', (c: Buffer) => (this.log += c.toString()));
    const deadline = Date.now() + START_LIMIT_MS;
    while (Date.now() < deadline) {
      if (child.exitCode !== null) throw new Error(`run_ombrel ended with ${child.exitCode}:\n${this.log}`);
      try {
        const answer = await fetch(`${this.url}/health`);
        if (answer.ok) return;
      } catch {
        // not listening yet
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`run_ombrel did not answer /health within ${START_LIMIT_MS} ms:\n${this.log}`);
  }

  async stop(): Promise<void> {
    const child = this.child;
    if (!child) return;
    this.child = undefined;
    child.kill('SIGTERM');
    await exited(child);
  }

  async dispose(): Promise<void> {
    await this.stop();
    fs.rmSync(this.dataDir, { recursive: true, force: true });
  }

  // A JSON request to the service, for setting up what a scenario starts from.
  async json<T = unknown>(method: string, route: string, body?: unknown): Promise<T> {
    const answer = await fetch(this.url + route, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await answer.text();
    if (!answer.ok) throw new Error(`${method} ${route} answered ${answer.status}: ${text}`);
    return (text ? JSON.parse(text) : undefined) as T;
  }
}
