// Short messages at the corner of the page: refusals, rolled-back edits, what an edge's
// validation found. Errors stay until dismissed; the others fade after a few seconds.
import { create } from 'zustand';

export type NoticeKind = 'error' | 'warning' | 'info' | 'success';

export interface Notice {
  id: number;
  kind: NoticeKind;
  title: string;
  text: string;
}

interface NoticeState {
  notices: Notice[];
}

export const useNotices = create<NoticeState>(() => ({ notices: [] }));

let nextId = 1;
const FADE_MS = 6000;
const KEEP = 6;

export function dismiss(id: number): void {
  useNotices.setState((s) => ({ notices: s.notices.filter((n) => n.id !== id) }));
}

export function notify(kind: NoticeKind, title: string, text = ''): void {
  const notice = { id: nextId++, kind, title, text };
  useNotices.setState((s) => ({ notices: [...s.notices, notice].slice(-KEEP) }));
  if (kind !== 'error') setTimeout(() => dismiss(notice.id), FADE_MS);
}
