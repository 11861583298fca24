import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { followWorkflow, type StreamState } from '../../src/runs/eventStream';

// Enough of EventSource to drive the stream by hand: open it, fail it, send it a message.
class Source {
  static made: Source[] = [];
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  closed = false;
  private listeners = new Map<string, (message: { data: string }) => void>();
  constructor(readonly url: string) {
    Source.made.push(this);
  }
  addEventListener(type: string, listener: (message: { data: string }) => void) {
    this.listeners.set(type, listener);
  }
  close() {
    this.closed = true;
  }
  send(type: string, data: string) {
    this.listeners.get(type)?.({ data });
  }
}

describe('following the event stream', () => {
  let states: StreamState[];
  let events: string[];
  let reconnects: number;
  let stop: () => void;

  beforeEach(() => {
    vi.useFakeTimers();
    Source.made = [];
    states = [];
    events = [];
    reconnects = 0;
    stop = followWorkflow(
      'workflow 1',
      {
        onEvent: (event) => events.push(`${event.event_type}:${String(event.data.status ?? '')}`),
        onReconnected: () => (reconnects += 1),
        onState: (state) => states.push(state),
      },
      (url) => new Source(url) as unknown as EventSource,
    );
  });

  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  const current = () => Source.made[Source.made.length - 1] as Source;

  it('passes events on and re-reads only after a loss', () => {
    expect(current().url).toBe('/workflows/workflow%201/events');
    current().onopen?.();
    current().send('node_status_changed', '{"event_type": "node_status_changed", "workflow_id": "w", "timestamp": "t", "data": {"node_id": "a", "status": "running"}}');
    current().send('node_status_changed', 'not json');
    expect(events).toEqual(['node_status_changed:running']);
    expect(reconnects).toBe(0);

    current().onerror?.();
    expect(current().closed).toBe(true);
    vi.advanceTimersByTime(500);
    expect(Source.made).toHaveLength(2);
    current().onopen?.();
    expect(reconnects).toBe(1);
    expect(states).toEqual(['connecting', 'open', 'lost', 'connecting', 'open']);
  });

  it('waits longer after each failed attempt, up to five seconds, and again briefly once open', () => {
    const pauses: number[] = [];
    for (let i = 0; i < 6; i += 1) {
      const before = Source.made.length;
      current().onerror?.();
      let waited = 0;
      while (Source.made.length === before) {
        vi.advanceTimersByTime(100);
        waited += 100;
      }
      pauses.push(waited);
    }
    expect(pauses).toEqual([500, 1000, 2000, 4000, 5000, 5000]);
    current().onopen?.();
    current().onerror?.();
    vi.advanceTimersByTime(500);
    expect(Source.made).toHaveLength(8);
  });

  it('opens nothing more once stopped', () => {
    current().onerror?.();
    stop();
    vi.advanceTimersByTime(10_000);
    expect(Source.made).toHaveLength(1);
  });
});
