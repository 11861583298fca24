import { describe, expect, it } from 'vitest';
import { changedConfig, configFromForm, emptyRow, fieldsFromSchema, formValues, initialConfig, type FieldSpec, type RecordRow } from '../../src/inspector/schemaForm';
import { errorsUnder, fieldErrors } from '../../src/inspector/fieldErrors';
// Configuration schemas as GET /noderegistry/{node_type}/schema answers them.
import fileInput from './fixtures/schema_file_input.json';
import boundsFilter from './fixtures/schema_bounds_filter.json';
import tulmexData from './fixtures/schema_tulmex_data.json';
import outlierDetection from './fixtures/schema_outlier_detection.json';

const byName = (fields: FieldSpec[]) => Object.fromEntries(fields.map((f) => [f.name, f]));

describe('schema to form', () => {
  it('turns each property into one field of the right kind', () => {
    const f = byName(fieldsFromSchema(fileInput));
    const summary = Object.fromEntries(
      Object.values(f).map((x) => [x.name, [x.kind, x.required, x.nullable, x.columns, x.base]]),
    );
    expect(summary).toEqual({
      name: ['string', true, false, false, true],
      description: ['string', false, true, false, true],
      cache_enabled: ['boolean', false, false, false, true],
      auto_execute: ['boolean', false, false, false, true],
      file_path: ['string', true, false, false, false],
      format: ['enum', false, false, false, false],
      id_column: ['string', false, true, true, false],
      variable_columns: ['stringList', false, false, true, false],
      objective_columns: ['stringList', false, false, true, false],
      constraint_columns: ['stringList', false, false, true, false],
      delimiter: ['string', false, false, false, false],
    });
    // An enumeration is titled after its field, not after its type, and keeps its default.
    expect(f.format).toMatchObject({ title: 'Format', options: ['auto', 'csv', 'json'], default: 'auto' });
    expect(f.delimiter?.maxLength).toBe(1);
    expect(f.description?.description).toBe('Node description');
  });

  it('makes a list of records into editable rows with their own fields', () => {
    const bounds = byName(fieldsFromSchema(boundsFilter)).bounds!;
    expect(bounds.kind).toBe('records');
    expect(bounds.itemFields.map((x) => [x.name, x.kind, x.required, x.nullable, x.columns])).toEqual([
      ['parameter', 'string', true, false, true],
      ['lower', 'number', false, true, false],
      ['upper', 'number', false, true, false],
    ]);
    expect(emptyRow(bounds.itemFields)).toEqual({ parameter: '', lower: null, upper: null });
  });

  it('shows a configuration and reads it back, optional values left empty as null', () => {
    const fields = fieldsFromSchema(boundsFilter);
    const config = {
      name: 'In range', description: null, cache_enabled: true, auto_execute: false,
      bounds: [{ parameter: 'span', lower: 9, upper: null }], use_registry_bounds: false, keep_missing: false,
    };
    const values = formValues(fields, config);
    expect(values.bounds).toEqual([{ parameter: 'span', lower: '9', upper: null }]);
    expect(configFromForm(fields, values)).toEqual({ config, errors: {} });

    const rows = values.bounds as RecordRow[];
    rows[0]!.upper = '15.5';
    rows.push({ parameter: 'chord', lower: '', upper: '2.' });
    const { config: edited, errors } = configFromForm(fields, values);
    expect(errors).toEqual({});
    expect(changedConfig(config, edited)).toEqual({
      bounds: [{ parameter: 'span', lower: 9, upper: 15.5 }, { parameter: 'chord', lower: null, upper: 2 }],
    });
  });

  it.each([
    ['threshold', 'abc', { threshold: 'Enter a number.' }],
    ['threshold', '', {}],
    ['name', '', {}],
  ])('reads %s typed as %j with errors %j', (name, text, expected) => {
    const fields = fieldsFromSchema(outlierDetection);
    const values = formValues(fields, { name: 'Clean', threshold: 3 });
    values[name] = text;
    const { config, errors } = configFromForm(fields, values);
    expect(errors).toEqual(expected);
    // An empty number is left out, so the service keeps its value; an empty name is sent and
    // the service decides.
    if (name === 'threshold') expect('threshold' in config).toBe(false);
  });

  it('flags an empty required number and a fraction in a whole-number field', () => {
    const fields = fieldsFromSchema(tulmexData);
    const values = formValues(fields, { name: 'Pool', run_id: 1 });
    values.run_id = '';
    expect(configFromForm(fields, values).errors).toEqual({ run_id: 'Run Id is required.' });
    values.run_id = '1.5';
    expect(configFromForm(fields, values).errors).toEqual({ run_id: 'Enter a whole number.' });
  });

  it('adds a node with a value for each required field that has no default', () => {
    expect(initialConfig(fieldsFromSchema(fileInput))).toEqual({ file_path: '' });
    expect(initialConfig(fieldsFromSchema(tulmexData))).toEqual({ run_id: 0 });
    expect(initialConfig(fieldsFromSchema(boundsFilter))).toEqual({});
  });
});

describe('refusals on the fields they name', () => {
  it('reads the record messages of a 400', () => {
    const detail =
      'Failed to add node: 2 validation errors for BoundsFilterConfig\nbounds.0.lower\n  Input should be a valid number [type=float_type]\nbounds.1.parameter\n  Field required [type=missing]';
    const errors = fieldErrors(detail);
    expect(errors).toEqual({
      fields: { 'bounds.0.lower': ['Input should be a valid number'], 'bounds.1.parameter': ['Field required'] },
      general: ['Failed to add node'],
    });
    expect(errorsUnder(errors.fields, 'bounds')).toEqual(['Input should be a valid number', 'Field required']);
    expect(errorsUnder(errors.fields, 'bound')).toEqual([]);
  });

  it('reads one message per field, several under one field', () => {
    const detail =
      'Failed to update node config: 1 validation error for FileInputConfig\ndelimiter\n  String should have at most 1 character [type=string_too_long]\n  Second message';
    expect(fieldErrors(detail).fields).toEqual({ delimiter: ['String should have at most 1 character', 'Second message'] });
  });

  it('reads a 422 list, keeping what names no configuration field general', () => {
    expect(
      fieldErrors([
        { loc: ['body', 'config', 'threshold'], msg: 'Input should be a valid number', type: 'float_type' },
        { loc: ['body', 'config'], msg: 'Input should be a valid dictionary', type: 'dict_type' },
      ]),
    ).toEqual({ fields: { threshold: ['Input should be a valid number'] }, general: ['config: Input should be a valid dictionary'] });
  });

  it('keeps a refusal without record messages whole', () => {
    expect(fieldErrors("Failed to add node: Unknown node type: nope")).toEqual({
      fields: {},
      general: ['Failed to add node: Unknown node type: nope'],
    });
  });
});
