import { useCallback, useEffect, useState } from 'react';
import { api, call, type PoolData, type PoolInfo, type PoolRun } from '../api/client';
import { messageOf } from '../api/errors';
import { addNode } from '../canvas/edits';
import type { Position } from '../canvas/history';
import { DataTable } from '../outputs/DataTable';

// The design tool's runs through the service's proxy. A run's pool opens as a table with its
// counts, and goes into the open workflow as a tulmex_data node in one click. When the tool
// cannot be reached the proxy's own message is shown.
export function PoolBrowser({ place }: { place: () => Position }) {
  const [runs, setRuns] = useState<PoolRun[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<{ run: PoolRun; info: PoolInfo | null; data: PoolData | null; error: string | null } | null>(null);

  const load = useCallback(async () => {
    setError(null);
    try {
      setRuns(await call(api.GET('/tulmexproxy/designpool')));
    } catch (failure) {
      setRuns(null);
      setError(messageOf(failure));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const show = async (run: PoolRun) => {
    setOpen({ run, info: null, data: null, error: null });
    const path = { runid: run.runid };
    try {
      const [info, data] = await Promise.all([
        call(api.GET('/tulmexproxy/designpool/{runid}/info', { params: { path } })),
        call(api.GET('/tulmexproxy/designpool/{runid}', { params: { path } })),
      ]);
      setOpen({ run, info, data, error: null });
    } catch (failure) {
      setOpen({ run, info: null, data: null, error: messageOf(failure) });
    }
  };

  const add = (run: PoolRun) => {
    void addNode('tulmex_data', place(), { config: { run_id: run.runid, ...(run.name ? { name: run.name } : {}) } });
  };

  return (
    <div className="pools" data-testid="pool-browser">
      <div className="pools-bar">
        <strong>Design tool runs</strong>
        <button type="button" onClick={() => void load()}>
          Refresh
        </button>
      </div>
      {error && (
        <p className="error-text" data-testid="pool-error">
          {error}
        </p>
      )}
      {runs && runs.length === 0 && <p className="muted">The design tool has no runs.</p>}
      {runs && (
        <ul className="pool-list">
          {runs.map((run) => (
            <li key={run.runid} className={open?.run.runid === run.runid ? 'active' : ''} data-testid={`pool-run-${run.runid}`}>
              <button type="button" className="link" onClick={() => void show(run)}>
                #{run.runid} {run.name ?? ''}
              </button>
              <button type="button" onClick={() => add(run)} title="Add this pool to the workflow as a Design Pool node" data-testid={`pool-add-${run.runid}`}>
                + Add
              </button>
            </li>
          ))}
        </ul>
      )}
      {open && (
        <div className="pool-detail" data-testid="pool-detail">
          <h4>
            Run {open.run.runid}
            {open.info ? `: ${open.info.name}` : ''}
          </h4>
          {open.error && <p className="error-text">{open.error}</p>}
          {!open.error && !open.info && <p className="muted">Loading the pool…</p>}
          {open.info && (
            <p className="small">
              {open.info.design_count} designs · {open.info.variable_count} variables · {open.info.objective_count} objectives · {open.info.constraint_count} constraints
            </p>
          )}
          {open.data && <DataTable set={open.data} />}
        </div>
      )}
    </div>
  );
}
