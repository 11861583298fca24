// Editor shortcuts: Delete / Backspace removes the selection, Ctrl+Z undoes, Ctrl+Shift+Z and
// Ctrl+Y redo, Ctrl+C / Ctrl+V copy and paste nodes, Tab opens the quick-add search, Escape
// clears the selection. They act when the canvas or the page itself has the focus: keys typed
// into a field belong to the field, and Tab elsewhere moves the focus as usual.
import { useEffect, type MutableRefObject } from 'react';
import type { CanvasApi } from './Canvas';
import { selectOnly, setSelectedEdges } from './editor';
import { copySelection, deleteSelection, paste, redo, undo } from './edits';

function forCanvas(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return true;
  if (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName)) return false;
  return target === document.body || target.closest('[data-testid="canvas"]') !== null;
}

export function useKeyboard(canvas: MutableRefObject<CanvasApi | null>): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!forCanvas(event.target) || event.defaultPrevented) return;
      const mod = event.ctrlKey || event.metaKey;
      const key = event.key.toLowerCase();
      if (key === 'delete' || key === 'backspace') {
        event.preventDefault();
        void deleteSelection();
      } else if (mod && key === 'z' && !event.shiftKey) {
        event.preventDefault();
        void undo();
      } else if (mod && ((key === 'z' && event.shiftKey) || key === 'y')) {
        event.preventDefault();
        void redo();
      } else if (mod && key === 'c') {
        if (copySelection() > 0) event.preventDefault();
      } else if (mod && key === 'v') {
        event.preventDefault();
        void paste(canvas.current?.center());
      } else if (key === 'tab' && !mod && !event.altKey) {
        event.preventDefault();
        canvas.current?.openQuickAdd();
      } else if (key === 'escape') {
        selectOnly([]);
        setSelectedEdges([]);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [canvas]);
}
