// The page's place: the workflow list (#/) or one workflow's editor (#/w/{workflow_id}).
import { useSyncExternalStore } from 'react';

export type Route = { page: 'list' } | { page: 'editor'; workflowId: string };

export function parseRoute(hash: string): Route {
  const match = /^#\/w\/([^/]+)/.exec(hash);
  return match ? { page: 'editor', workflowId: decodeURIComponent(match[1] as string) } : { page: 'list' };
}

function subscribe(listener: () => void): () => void {
  window.addEventListener('hashchange', listener);
  return () => window.removeEventListener('hashchange', listener);
}

export function useRoute(): Route {
  const hash = useSyncExternalStore(subscribe, () => window.location.hash);
  return parseRoute(hash);
}

export function goTo(route: Route): void {
  window.location.hash = route.page === 'list' ? '#/' : `#/w/${encodeURIComponent(route.workflowId)}`;
}
