import { describe, expect, it } from 'vitest';
import { LOG_LIMIT, applyEvent, applySummary, emptyRunState, parseEvent, withNodes, type RunState } from '../../src/runs/runState';

// Data lines as the service writes them (blank after each separator, ASCII only).
const line = (type: string, data: string) =>
  `{"event_type": "${type}", "workflow_id": "workflow_1", "timestamp": "2026-12-21T05:43:48.469661", "data": ${data}}`;
const node = (id: string, status: string, error = 'null', time = 'null') =>
  line('node_status_changed', `{"node_id": "${id}", "status": "${status}", "error_message": ${error}, "execution_time": ${time}}`);

function fold(state: RunState, lines: string[], start = 1000): RunState {
  return lines.reduce((s, text, i) => {
    const event = parseEvent(text);
    if (!event) throw new Error(`not an event: ${text}`);
    return applyEvent(s, event, start + i * 10, { a: 'Wings' });
  }, state);
}

const threeNodes = () => withNodes(emptyRunState(), ['a', 'b', 'c']);

describe('event stream to node states', () => {
  it('follows a three-node run to its end', () => {
    const state = fold(threeNodes(), [
      line('workflow_started', '{}'),
      node('a', 'running'),
      node('a', 'completed', 'null', '0.00437'),
      node('b', 'running'),
      node('b', 'cached', 'null', '5e-05'),
      node('c', 'running'),
      node('c', 'completed', 'null', '1.5'),
      line('workflow_completed', '{"total_execution_time": 1.6}'),
    ]);
    expect(state.phase).toBe('completed');
    expect(state.totalTime).toBe(1.6);
    expect(state.nodes).toEqual({
      a: { status: 'completed', error: null, executionTime: 0.00437, runningSince: null },
      b: { status: 'cached', error: null, executionTime: 5e-5, runningSince: null },
      c: { status: 'completed', error: null, executionTime: 1.5, runningSince: null },
    });
    expect(state.log.map((entry) => entry.text)).toEqual([
      'Run started',
      'Wings running',
      'Wings completed in 0.004 s',
      'b running',
      'b cached in 0.000 s',
      'c running',
      'c completed in 1.50 s',
      'Run completed in 1.60 s',
    ]);
  });

  it('shows the failure text on the failed node and leaves the nodes after it waiting', () => {
    const state = fold(threeNodes(), [
      line('workflow_started', '{}'),
      node('a', 'running'),
      node('a', 'failed', '"File \'x.csv\' line 3: not a number\\nsee \\u00e9"', '0.01'),
      line('workflow_failed', '{"error_message": "File \'x.csv\' line 3: not a number"}'),
    ]);
    expect(state.phase).toBe('failed');
    expect(state.nodes.a).toMatchObject({ status: 'failed', error: "File 'x.csv' line 3: not a number\nsee é" });
    expect(state.nodes.b?.status).toBe('pending');
    expect(state.log.filter((entry) => entry.failed)).toHaveLength(2);
  });

  it('marks a running node with the time it was first seen, and a new run resets the last one', () => {
    let state = fold(threeNodes(), [line('workflow_started', '{}'), node('a', 'running')], 5000);
    expect(state.nodes.a).toEqual({ status: 'running', error: null, executionTime: null, runningSince: 5010 });
    state = fold(state, [node('a', 'failed', '"boom"', '0.5'), line('workflow_failed', '{"error_message": "boom"}')]);
    state = fold(state, [line('workflow_started', '{}')]);
    expect(state.phase).toBe('running');
    expect(state.runError).toBeNull();
    expect(state.nodes.a).toEqual({ status: 'pending', error: null, executionTime: null, runningSince: null });
  });

  it('ignores messages that are not events of a known kind', () => {
    const state = threeNodes();
    expect(parseEvent('connected')).toBeNull();
    expect(parseEvent('{"event_type": "x"}')).toBeNull();
    expect(fold(state, [line('something_else', '{}'), node('a', 'exploded')])).toEqual(state);
  });

  it('takes the status answer over the events after a reconnect', () => {
    let state = fold(threeNodes(), [line('workflow_started', '{}'), node('a', 'running'), node('b', 'running')], 100);
    // Events were lost while the stream was down: a completed and c failed meanwhile.
    state = applySummary(
      state,
      {
        status: 'running',
        nodes: {
          a: { node_id: 'a', status: 'completed', error_message: null, execution_time: 0.2 },
          b: { node_id: 'b', status: 'running', error_message: null, execution_time: null },
          c: { node_id: 'c', status: 'failed', error_message: null, execution_time: 0.1 },
        },
      },
      9000,
    );
    expect(state.phase).toBe('running');
    expect(state.nodes.a).toEqual({ status: 'completed', error: null, executionTime: 0.2, runningSince: null });
    expect(state.nodes.b?.runningSince).toBe(120);
    expect(state.nodes.c?.error).toBe('Unknown error');
  });

  it('keeps the latest log entries only', () => {
    const lines = Array.from({ length: LOG_LIMIT + 20 }, (_, i) => node('a', 'completed', 'null', String(i)));
    const state = fold(threeNodes(), lines);
    expect(state.log).toHaveLength(LOG_LIMIT);
    expect(state.log[0]?.text).toBe('Wings completed in 20.00 s');
  });
});
