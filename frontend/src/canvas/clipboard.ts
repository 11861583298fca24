// Copied nodes, kept in the page and in local storage so that a paste reaches other workflows
// and other tabs. Positions are relative to the copied selection's top-left corner.
import type { Config, EdgeRef, Position } from './history';

export interface ClipboardNode {
  ref: string;
  nodeType: string;
  config: Config;
  position: Position;
}

export interface Clip {
  nodes: ClipboardNode[];
  // Edges between copied nodes only, by their refs.
  edges: EdgeRef[];
}

const KEY = 'ombrel:clipboard';
let memory: Clip | null = null;

export function makeClip(nodes: ClipboardNode[], edges: EdgeRef[]): Clip {
  const refs = new Set(nodes.map((n) => n.ref));
  const left = Math.min(...nodes.map((n) => n.position.x));
  const top = Math.min(...nodes.map((n) => n.position.y));
  return {
    nodes: nodes.map((n) => ({ ...n, position: { x: n.position.x - left, y: n.position.y - top } })),
    edges: edges.filter((e) => refs.has(e.source) && refs.has(e.target)),
  };
}

export function writeClip(clip: Clip): void {
  memory = clip;
  try {
    localStorage.setItem(KEY, JSON.stringify(clip));
  } catch {
    // Storage full or blocked: the copy still works within this page.
  }
}

export function readClip(): Clip | null {
  try {
    const text = localStorage.getItem(KEY);
    if (text) return JSON.parse(text) as Clip;
  } catch {
    // Unreadable storage: fall back to this page's copy.
  }
  return memory;
}
