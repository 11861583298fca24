import { describe, expect, it } from 'vitest';
import { columnsOf, rowsAsText, sortedRows, visibleRange } from '../../src/outputs/dataset';

// Rows as a data set's JSON form carries them: the design id first, a missing value as null.
const data = [
  [1, 8, null, 0.7579],
  [2, 9, 2.4, null],
  [3, 10, 2.2, 0.6325],
  [4, 11, 2.4, 0.5716],
];
const parameters = [
  { id: 1, name: 'span', type: 'design_variable', unit: 'm' },
  { id: 2, name: 'chord', type: 'design_variable' },
  { id: 4, name: 'drag', type: 'evaluation', is_objective: true },
];

describe('data-set table', () => {
  it('names each column, with its kind and its missing values', () => {
    expect(columnsOf({ column_ids: [0, 1, 2, 4], data, parameters }).map((c) => [c.name, c.kind, c.unit, c.missing])).toEqual([
      ['id', 'id', null, 0],
      ['span', 'design variable', 'm', 0],
      ['chord', 'design variable', null, 1],
      ['drag', 'objective', null, 1],
    ]);
  });

  it.each([
    [2, false, [3, 2, 4, 1]],
    [2, true, [2, 4, 3, 1]],
    [3, false, [4, 3, 1, 2]],
    [3, true, [1, 3, 4, 2]],
  ])('sorts by column %i (descending %s), equal values in their order and missing values last', (column, descending, ids) => {
    expect(sortedRows(data, { column, descending }).map((r) => data[r]![0])).toEqual(ids);
  });

  it('copies rows as tab-separated text with a header, missing values empty', () => {
    const columns = columnsOf({ column_ids: [0, 1, 2, 4], data, parameters });
    expect(rowsAsText(columns, data, [1, 0])).toBe('id\tspan\tchord\tdrag\n2\t9\t2.4\t\n1\t8\t\t0.7579');
  });

  it.each([
    [0, { first: 0, last: 25 }],
    [24_000, { first: 990, last: 1025 }],
    [2_399_600, { first: 99_973, last: 100_000 }],
  ])('draws only the rows near the view at scroll %i', (scrollTop, range) => {
    expect(visibleRange(scrollTop, 360, 24, 100_000)).toEqual(range);
  });
});
