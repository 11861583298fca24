// Follows the event stream of the open workflow (GET /workflows/{id}/events).
//
//   const stop = followWorkflow(workflowId, { onEvent, onReconnected, onState });
//
// A lost stream is opened again after a pause that grows to five seconds. Events published
// while it was down are gone, so every reopening after a loss calls onReconnected, which
// reads the status and the graph again.
import { parseEvent, type WorkflowEvent } from './runState';

export type StreamState = 'connecting' | 'open' | 'lost';

export interface StreamHandlers {
  onEvent(event: WorkflowEvent): void;
  onReconnected(): void;
  onState(state: StreamState): void;
}

const EVENT_TYPES = ['node_status_changed', 'workflow_started', 'workflow_completed', 'workflow_failed'];

export function followWorkflow(workflowId: string, handlers: StreamHandlers, makeSource = (url: string) => new EventSource(url)): () => void {
  let source: EventSource | null = null;
  let retry: ReturnType<typeof setTimeout> | null = null;
  let pause = 500;
  let lostOnce = false;
  let stopped = false;

  const open = () => {
    if (stopped) return;
    handlers.onState('connecting');
    source = makeSource(`/workflows/${encodeURIComponent(workflowId)}/events`);
    source.onopen = () => {
      pause = 500;
      handlers.onState('open');
      if (lostOnce) handlers.onReconnected();
    };
    source.onerror = () => {
      // The browser would retry on its own, but not after an answer such as 404 (a service
      // restarted without this workflow); one policy for every loss is simpler to follow.
      source?.close();
      source = null;
      lostOnce = true;
      handlers.onState('lost');
      if (stopped) return;
      retry = setTimeout(open, pause);
      pause = Math.min(pause * 2, 5000);
    };
    for (const type of EVENT_TYPES) {
      source.addEventListener(type, (message) => {
        const event = parseEvent((message as MessageEvent<string>).data);
        if (event) handlers.onEvent(event);
      });
    }
  };
  open();

  return () => {
    stopped = true;
    if (retry) clearTimeout(retry);
    source?.close();
  };
}
