import { useEffect, useRef, useState } from 'react';
import { selectOnly, useEditor } from '../canvas/editor';

// The log keeps more than it draws: the latest entries are what a person reads.
const SHOWN = 200;

function clock(at: number): string {
  return new Date(at).toLocaleTimeString(undefined, { hour12: false });
}

// The events of this session's runs as they arrived; a click on a node's entry selects it.
export function RunLog() {
  const log = useEditor((s) => s.run.log);
  const phase = useEditor((s) => s.run.phase);
  const [open, setOpen] = useState(true);
  const list = useRef<HTMLOListElement>(null);
  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [log.length, open]);

  return (
    <section className={open ? 'run-log open' : 'run-log'} data-testid="run-log">
      <button type="button" className="run-log-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span aria-hidden="true">{open ? '▾' : '▸'}</span> Run log <span className="muted">({log.length})</span>
        <span className={`run-phase run-phase-${phase}`} data-testid="run-phase" data-phase={phase}>
          {phase === 'idle' ? '' : phase === 'running' ? '◔ running' : phase === 'completed' ? '✓ completed' : '✕ failed'}
        </span>
      </button>
      {open && (
        <ol ref={list} className="run-log-list">
          {log.length === 0 && <li className="muted">Events of runs appear here as they happen.</li>}
          {log.slice(-SHOWN).map((entry, i) => (
            <li key={i} className={entry.failed ? 'failed' : ''} data-testid="run-log-entry">
              <span className="muted">{clock(entry.at)}</span>{' '}
              {entry.failed && <span aria-hidden="true">✕ </span>}
              {entry.nodeId ? (
                <button type="button" className="link" onClick={() => selectOnly([entry.nodeId as string])}>
                  {entry.text}
                </button>
              ) : (
                entry.text
              )}
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
