// Whether the service answers. Requests report what they saw; while the service is lost a
// probe of /health runs every two seconds, and listeners hear of the recovery so they can read
// their state again (the service keeps everything in memory, so a restart loses workflows).
import { create } from 'zustand';

interface ConnectionState {
  online: boolean;
  lostSince: number | null;
}

export const useConnection = create<ConnectionState>(() => ({ online: true, lostSince: null }));

type Listener = () => void;
const recoveries = new Set<Listener>();
let probe: ReturnType<typeof setInterval> | null = null;

function stopProbe(): void {
  if (probe !== null) clearInterval(probe);
  probe = null;
}

export const connection = {
  lost(): void {
    if (!useConnection.getState().online) return;
    useConnection.setState({ online: false, lostSince: Date.now() });
    stopProbe();
    probe = setInterval(() => {
      fetch('/health', { cache: 'no-store' }).then(
        (response) => {
          if (response.ok) connection.reached();
        },
        () => undefined,
      );
    }, 2000);
  },
  reached(): void {
    if (useConnection.getState().online) return;
    stopProbe();
    useConnection.setState({ online: true, lostSince: null });
    for (const listener of recoveries) listener();
  },
  onRecovery(listener: Listener): () => void {
    recoveries.add(listener);
    return () => recoveries.delete(listener);
  },
};
