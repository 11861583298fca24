// Left-to-right layout of a workflow with dagre. Nodes in `fixed` keep their positions; the
// others are placed by the layout, shifted so that they do not land on the fixed ones.
import dagre from '@dagrejs/dagre';
import type { Position } from './history';

export interface LayoutNode {
  id: string;
  width: number;
  height: number;
}

export interface LayoutEdge {
  source: string;
  target: string;
}

export function layoutLeftToRight(
  nodes: LayoutNode[],
  edges: LayoutEdge[],
  fixed: Record<string, Position> = {},
): Record<string, Position> {
  const graph = new dagre.graphlib.Graph();
  graph.setGraph({ rankdir: 'LR', nodesep: 40, ranksep: 90, marginx: 20, marginy: 20 });
  graph.setDefaultEdgeLabel(() => ({}));
  for (const node of nodes) graph.setNode(node.id, { width: node.width, height: node.height });
  for (const edge of edges) if (graph.hasNode(edge.source) && graph.hasNode(edge.target)) graph.setEdge(edge.source, edge.target);
  dagre.layout(graph);

  const placed: Record<string, Position> = {};
  for (const node of nodes) {
    const p = graph.node(node.id);
    placed[node.id] = { x: Math.round(p.x - node.width / 2), y: Math.round(p.y - node.height / 2) };
  }
  const fixedIds = nodes.filter((node) => fixed[node.id]).map((node) => node.id);
  if (fixedIds.length === 0) return placed;

  // New nodes go below everything that stays where it is.
  let bottom = -Infinity;
  for (const id of fixedIds) {
    const node = nodes.find((n) => n.id === id) as LayoutNode;
    bottom = Math.max(bottom, (fixed[id] as Position).y + node.height);
  }
  const loose = nodes.filter((node) => !fixed[node.id]);
  const top = Math.min(...loose.map((node) => (placed[node.id] as Position).y));
  const result: Record<string, Position> = { ...fixed };
  for (const node of loose) {
    const p = placed[node.id] as Position;
    result[node.id] = { x: p.x, y: p.y - top + bottom + 60 };
  }
  return result;
}
