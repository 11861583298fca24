// A node configuration form, made from the JSON Schema of the node type's configuration
// record (GET /noderegistry/{node_type}/schema).
//
//   const fields = fieldsFromSchema(schema);
//   const values = formValues(fields, node.config);     // what the inputs show
//   const { config, errors } = configFromForm(fields, values);
//   const patch = changedConfig(node.config, config);   // the PATCH body's `config`
//
// The schema's shapes: a plain `type`; `anyOf [T, {type: null}]` for an optional field, shown
// as T with a way to leave it empty (never as a choice of types); `$ref` into `$defs` for an
// enumeration or a record; arrays of strings, numbers or records. Anything else is edited as
// JSON text. Numbers are kept as the text typed until the form is read, so "1." or "-" can be
// typed on the way to a number.

export type FieldKind =
  | 'string'
  | 'number'
  | 'integer'
  | 'boolean'
  | 'enum'
  | 'stringList'
  | 'numberList'
  | 'records'
  | 'json';

export interface FieldSpec {
  name: string;
  title: string;
  description: string | null;
  kind: FieldKind;
  required: boolean;
  nullable: boolean;
  hasDefault: boolean;
  default: unknown;
  options: string[];
  itemFields: FieldSpec[];
  minimum: number | null;
  maximum: number | null;
  exclusiveMinimum: number | null;
  exclusiveMaximum: number | null;
  maxLength: number | null;
  // The field names columns of the data set that flows in, so a picker offers them.
  columns: boolean;
  // One of the fields every node type has (name, description, caching, auto-execution).
  base: boolean;
}

export type FieldValue = string | boolean | null | string[] | RecordRow[];
export interface RecordRow {
  [name: string]: FieldValue;
}
export type FormValues = Record<string, FieldValue>;

type Schema = Record<string, unknown>;

export const BASE_FIELDS = ['name', 'description', 'cache_enabled', 'auto_execute'];

// Fields whose values are column names of the incoming data set.
const COLUMN_NAME = /(^|_)(columns?|parameters?|targets?)$/;
const COLUMN_FIELDS = new Set(['x', 'y', 'color']);

function asSchema(value: unknown): Schema {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Schema) : {};
}

function numberOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function resolveRef(schema: Schema, defs: Schema): Schema {
  const ref = schema.$ref;
  if (typeof ref !== 'string' || !ref.startsWith('#/$defs/')) return schema;
  const target = asSchema(defs[ref.slice('#/$defs/'.length)]);
  // Members beside the $ref (description, default) belong to the field and win.
  const { $ref: _ref, ...rest } = schema;
  return { ...target, ...rest };
}

// Splits `anyOf [T, null]` into T and the fact that the field may be left empty.
function collapseNullable(schema: Schema, defs: Schema): { schema: Schema; nullable: boolean } {
  const anyOf = schema.anyOf;
  if (Array.isArray(anyOf)) {
    const rest = anyOf.map(asSchema).filter((alt) => alt.type !== 'null');
    if (rest.length === 1 && rest.length < anyOf.length) {
      const { anyOf: _anyOf, ...outer } = schema;
      return { schema: { ...resolveRef(rest[0] as Schema, defs), ...outer }, nullable: true };
    }
  }
  return { schema: resolveRef(schema, defs), nullable: schema.type === 'null' };
}

function kindOf(schema: Schema, defs: Schema): { kind: FieldKind; options: string[]; itemFields: FieldSpec[] } {
  if (Array.isArray(schema.enum) && schema.enum.every((v) => typeof v === 'string')) {
    return { kind: 'enum', options: schema.enum as string[], itemFields: [] };
  }
  switch (schema.type) {
    case 'string':
      return { kind: 'string', options: [], itemFields: [] };
    case 'number':
      return { kind: 'number', options: [], itemFields: [] };
    case 'integer':
      return { kind: 'integer', options: [], itemFields: [] };
    case 'boolean':
      return { kind: 'boolean', options: [], itemFields: [] };
    case 'array': {
      const items = resolveRef(asSchema(schema.items), defs);
      if (items.type === 'string' && !Array.isArray(items.enum)) return { kind: 'stringList', options: [], itemFields: [] };
      if (items.type === 'number' || items.type === 'integer') return { kind: 'numberList', options: [], itemFields: [] };
      if (items.type === 'object' && typeof items.properties === 'object') {
        return { kind: 'records', options: [], itemFields: fieldsOf(items, defs, false) };
      }
      return { kind: 'json', options: [], itemFields: [] };
    }
    default:
      return { kind: 'json', options: [], itemFields: [] };
  }
}

function titleOf(name: string): string {
  return name.replace(/_/g, ' ').replace(/\b[a-z]/g, (c) => c.toUpperCase());
}

function fieldsOf(schema: Schema, defs: Schema, top: boolean): FieldSpec[] {
  const properties = asSchema(schema.properties);
  const required = new Set(Array.isArray(schema.required) ? (schema.required as string[]) : []);
  return Object.entries(properties).map(([name, raw]) => {
    const property = asSchema(raw);
    const { schema: field, nullable } = collapseNullable(property, defs);
    const { kind, options, itemFields } = kindOf(field, defs);
    // A field that refers to an enumeration or a record has the title of that type, not its own.
    const title = typeof property.title === 'string' ? property.title : titleOf(name);
    const description = typeof property.description === 'string' ? property.description : typeof field.description === 'string' ? field.description : null;
    return {
      name,
      title,
      description,
      kind,
      required: required.has(name),
      nullable,
      hasDefault: 'default' in property,
      default: property.default,
      options,
      itemFields,
      minimum: numberOrNull(field.minimum),
      maximum: numberOrNull(field.maximum),
      exclusiveMinimum: numberOrNull(field.exclusiveMinimum),
      exclusiveMaximum: numberOrNull(field.exclusiveMaximum),
      maxLength: numberOrNull(field.maxLength),
      columns: (kind === 'string' || kind === 'stringList') && (COLUMN_NAME.test(name) || COLUMN_FIELDS.has(name)),
      base: top && BASE_FIELDS.includes(name),
    };
  });
}

export function fieldsFromSchema(schema: unknown): FieldSpec[] {
  const root = asSchema(schema);
  return fieldsOf(root, asSchema(root.$defs), true);
}

function numberText(value: unknown): string {
  return typeof value === 'number' ? String(value) : '';
}

function valueOf(field: FieldSpec, value: unknown): FieldValue {
  if (value === undefined) value = field.hasDefault ? field.default : undefined;
  if (value === null || value === undefined) {
    if (field.kind === 'boolean') return false;
    if (field.kind === 'stringList' || field.kind === 'numberList' || field.kind === 'records') return [];
    return field.nullable ? null : '';
  }
  switch (field.kind) {
    case 'string':
    case 'enum':
      return typeof value === 'string' ? value : String(value);
    case 'number':
    case 'integer':
      return numberText(value);
    case 'boolean':
      return value === true;
    case 'stringList':
      return Array.isArray(value) ? value.map(String) : [];
    case 'numberList':
      return Array.isArray(value) ? value.map(numberText) : [];
    case 'records':
      return Array.isArray(value) ? value.map((row) => rowValues(field.itemFields, asSchema(row))) : [];
    case 'json':
      return JSON.stringify(value, null, 2);
  }
}

function rowValues(fields: FieldSpec[], row: Record<string, unknown>): RecordRow {
  const values: RecordRow = {};
  for (const field of fields) values[field.name] = valueOf(field, row[field.name]);
  return values;
}

export function formValues(fields: FieldSpec[], config: Record<string, unknown>): FormValues {
  return rowValues(fields, config);
}

// A new, empty row of a list of records.
export function emptyRow(fields: FieldSpec[]): RecordRow {
  return rowValues(fields, {});
}

type Errors = Record<string, string>;

function parseNumber(field: FieldSpec, text: string, path: string, errors: Errors): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const n = Number(trimmed);
  if (!Number.isFinite(n)) {
    errors[path] = 'Enter a number.';
    return null;
  }
  if (field.kind === 'integer' && !Number.isInteger(n)) {
    errors[path] = 'Enter a whole number.';
    return null;
  }
  return n;
}

function asList<T>(value: FieldValue): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function readField(field: FieldSpec, value: FieldValue, path: string, errors: Errors): unknown {
  const missing = () => {
    if (field.required) errors[path] = `${field.title} is required.`;
    return field.nullable ? null : undefined;
  };
  switch (field.kind) {
    case 'string':
    case 'enum':
      if (value === null) return missing();
      if (value === '' && field.nullable) return null;
      if (value === '' && field.kind === 'enum') return missing();
      return value;
    case 'number':
    case 'integer': {
      if (value === null || (typeof value === 'string' && value.trim() === '')) return missing();
      return parseNumber(field, value as string, path, errors) ?? undefined;
    }
    case 'boolean':
      return value === true;
    case 'stringList':
      return asList<string>(value).filter((item) => item !== '');
    case 'numberList':
      return asList<string>(value)
        .map((item, i) => parseNumber(field, item, `${path}.${i}`, errors))
        .filter((n): n is number => n !== null);
    case 'records':
      return asList<RecordRow>(value).map((row, i) => readRow(field.itemFields, row, `${path}.${i}`, errors));
    case 'json': {
      const text = (value as string | null) ?? '';
      if (text.trim() === '') return missing();
      try {
        return JSON.parse(text);
      } catch {
        errors[path] = 'Enter valid JSON.';
        return undefined;
      }
    }
  }
}

function readRow(fields: FieldSpec[], row: RecordRow, prefix: string, errors: Errors): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const field of fields) {
    const path = prefix ? `${prefix}.${field.name}` : field.name;
    const value = readField(field, row[field.name] ?? null, path, errors);
    if (value !== undefined) out[field.name] = value;
  }
  return out;
}

// The configuration the form holds, and the fields (by dotted path: bounds.0.lower) whose text
// cannot be a value. A field left out of `config` keeps its value on the service.
export function configFromForm(fields: FieldSpec[], values: FormValues): { config: Record<string, unknown>; errors: Errors } {
  const errors: Errors = {};
  const config = readRow(fields, values, '', errors);
  return { config, errors };
}

function same(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The members of `next` that differ from `current`: a PATCH replaces each member whole.
export function changedConfig(current: Record<string, unknown>, next: Record<string, unknown>): Record<string, unknown> {
  const patch: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(next)) if (!same(current[key], value)) patch[key] = value;
  return patch;
}

// The configuration a node is added with from the palette: a value of its type for each
// required field that has no default (the service names the node itself).
export function initialConfig(fields: FieldSpec[]): Record<string, unknown> {
  const config: Record<string, unknown> = {};
  for (const field of fields) {
    if (!field.required || field.hasDefault || field.name === 'name') continue;
    switch (field.kind) {
      case 'number':
      case 'integer':
        config[field.name] = field.exclusiveMinimum !== null ? field.exclusiveMinimum + 1 : (field.minimum ?? 0);
        break;
      case 'boolean':
        config[field.name] = false;
        break;
      case 'enum':
        config[field.name] = field.options[0] ?? '';
        break;
      case 'stringList':
      case 'numberList':
      case 'records':
        config[field.name] = [];
        break;
      case 'json':
        config[field.name] = {};
        break;
      case 'string':
        config[field.name] = '';
        break;
    }
  }
  return config;
}
