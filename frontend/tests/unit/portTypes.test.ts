import { describe, expect, it } from 'vitest';
import { parseType, portAccepts, typesCompatible } from '../../src/canvas/portTypes';

// Each row is what the service answers for an edge from an output of the first type into an
// input of the second (its connection validation: 201 for true, 422 TYPE_MISMATCH for false),
// written as the node catalog prints the types.
const edges: [string, string, boolean][] = [
  ['DataSet', 'DataSet', true],
  ['DataSet', 'list[DataSet]', true],
  ['DataSet', 'list', true],
  ['DataSet', 'Union[DataSet, NoneType]', true],
  ['DataSet', 'Union[DataSet, Parameter]', true],
  ['DataSet', 'Any', true],
  ['Any', 'DataSet', true],
  ['NoneType', 'Union[DataSet, NoneType]', true],
  ['int', 'float', true],
  ['bool', 'int', true],
  ['float', 'int', false],
  ['int', 'bool', false],
  ['bool', 'float', false],
  ['Parameter', 'DataSet', false],
  ['Parameter', 'list[DataSet]', false],
  ['list[DataSet]', 'list[DataSet]', false],
  ['Union[DataSet, NoneType]', 'DataSet', false],
  ['Union[DataSet, NoneType]', 'Union[DataSet, NoneType]', true],
  ['Union[bool, NoneType]', 'Union[int, NoneType]', false],
  ['Union[DataSet, NoneType]', 'Any', true],
  ['Union[DataSet, Parameter]', 'DataSet', false],
  ['int', 'Union[str, NoneType]', false],
  ['SurrogateModel', 'DataSet', false],
  ['dict', 'DataSet', false],
  ['DataSet', 'dict', false],
  ['DataSet', 'list[Union[DataSet, NoneType]]', true],
  ['dict[str, int]', 'dict', false],
];

describe('port compatibility from catalog type texts', () => {
  it.each(edges)('%s into %s: %s', (output, input, accepted) => {
    expect(portAccepts(output, input)).toBe(accepted);
  });

  // Outside list inputs generics compare by their origin only, as the service does.
  it.each([
    ['list[DataSet]', 'list[Parameter]', true],
    ['list[DataSet]', 'dict[str, int]', false],
    ['Union[DataSet, DataSet]', 'DataSet', true],
  ] as [string, string, boolean][])('types %s and %s: %s', (a, b, compatible) => {
    expect(typesCompatible(parseType(a), parseType(b))).toBe(compatible);
  });

  it('reads Optional and nested texts into the same types as their Union forms', () => {
    expect(parseType('Optional[DataSet]')).toEqual(parseType('Union[DataSet, NoneType]'));
    expect(parseType('Union[DataSet, Union[Parameter, NoneType]]')).toEqual({
      kind: 'union',
      members: [
        { kind: 'named', name: 'DataSet' },
        { kind: 'named', name: 'Parameter' },
        { kind: 'named', name: 'NoneType' },
      ],
    });
  });
});
