import { useEffect, useState } from 'react';
import type { NodeRunState, NodeStatus } from './runState';

// Each status has its own icon and word besides its colour, so none depends on colour alone.
const LOOK: Record<NodeStatus, { icon: string; label: string }> = {
  pending: { icon: '○', label: 'Pending' },
  running: { icon: '◔', label: 'Running' },
  completed: { icon: '✓', label: 'Completed' },
  cached: { icon: '⚡', label: 'Cached' },
  failed: { icon: '✕', label: 'Failed' },
};

export function formatSeconds(seconds: number): string {
  if (seconds < 0.001) return '<1 ms';
  if (seconds < 1) return `${Math.round(seconds * 1000)} ms`;
  if (seconds < 60) return `${seconds.toFixed(1)} s`;
  return `${Math.floor(seconds / 60)} min ${Math.round(seconds % 60)} s`;
}

// Re-renders every quarter second while `active`, for a running clock.
function useTicker(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

export function StatusBadge({ state, testId }: { state: NodeRunState | undefined; testId?: string }) {
  const status = state?.status ?? 'pending';
  const running = status === 'running' && state?.runningSince != null;
  const now = useTicker(running);
  const look = LOOK[status];
  let time = '';
  if (running && state?.runningSince != null) time = formatSeconds(Math.max(0, now - state.runningSince) / 1000);
  else if (state?.executionTime != null && (status === 'completed' || status === 'cached' || status === 'failed')) time = formatSeconds(state.executionTime);
  return (
    <span className={`status status-${status}`} data-testid={testId} data-status={status} title={state?.error ?? look.label}>
      <span className="status-icon" aria-hidden="true">
        {look.icon}
      </span>
      <span className="status-label">{look.label}</span>
      {time && <span className="status-time">{time}</span>}
    </span>
  );
}
