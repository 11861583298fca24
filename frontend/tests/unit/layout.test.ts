import { describe, expect, it } from 'vitest';
import { layoutKey, parseLayout, restorePositions, serializeLayout } from '../../src/canvas/layout';
import { layoutLeftToRight } from '../../src/canvas/autoLayout';

describe('layout save and restore', () => {
  it('round-trips positions, collapsed nodes and the viewport under the workflow key', () => {
    const saved = serializeLayout({
      positions: { a: { x: 10.4, y: -20.6 }, b: { x: 300, y: 0 } },
      collapsed: ['b'],
      viewport: { x: -5, y: 12.5, zoom: 0.75 },
    });
    expect(layoutKey('workflow_17')).toBe('layout:workflow_17');
    expect(parseLayout(saved)).toEqual({
      positions: { a: { x: 10, y: -21 }, b: { x: 300, y: 0 } },
      collapsed: ['b'],
      viewport: { x: -5, y: 12.5, zoom: 0.75 },
    });
  });

  it.each([
    ['not JSON', '{"version": 1,'],
    ['another version', '{"version": 2, "positions": {}}'],
    ['a bare value', '"layout"'],
  ])('refuses %s', (_what, text) => {
    expect(parseLayout(text)).toBeNull();
  });

  it('drops damaged entries one by one and keeps the rest', () => {
    const layout = parseLayout(
      '{"version": 1, "positions": {"a": [1, 2], "b": [1], "c": "x", "d": [null, 3]}, "collapsed": ["a", 7], "viewport": {"x": 0, "y": 0, "zoom": 0}}',
    );
    expect(layout).toEqual({ positions: { a: { x: 1, y: 2 } }, collapsed: ['a'], viewport: null });
  });

  it('restores the nodes that still exist and names those without a position', () => {
    const stored = parseLayout(serializeLayout({
      positions: { gone: { x: 1, y: 1 }, a: { x: 5, y: 6 } },
      collapsed: ['gone', 'a'],
      viewport: null,
    }));
    const { layout, missing } = restorePositions(stored, ['a', 'new']);
    expect(layout.positions).toEqual({ a: { x: 5, y: 6 } });
    expect(layout.collapsed).toEqual(['a']);
    expect(missing).toEqual(['new']);
    expect(restorePositions(null, ['a']).missing).toEqual(['a']);
  });
});

describe('auto-layout', () => {
  const nodes = ['csv', 'clean', 'plot', 'model'].map((id) => ({ id, width: 200, height: 80 }));
  const edges = [
    { source: 'csv', target: 'clean' },
    { source: 'clean', target: 'plot' },
    { source: 'clean', target: 'model' },
  ];

  it('puts every source left of its targets, without overlaps', () => {
    const p = layoutLeftToRight(nodes, edges);
    for (const e of edges) expect(p[e.source]!.x + 200).toBeLessThan(p[e.target]!.x);
    expect(Math.abs(p.plot!.y - p.model!.y)).toBeGreaterThanOrEqual(80);
  });

  it('keeps fixed nodes where they are and places the others below them', () => {
    const p = layoutLeftToRight(nodes, edges, { csv: { x: 0, y: 0 }, clean: { x: 400, y: 500 } });
    expect(p.csv).toEqual({ x: 0, y: 0 });
    expect(p.clean).toEqual({ x: 400, y: 500 });
    expect(Math.min(p.plot!.y, p.model!.y)).toBeGreaterThanOrEqual(580);
  });
});
