import { useId, useState } from 'react';
import { emptyRow, type FieldSpec, type FieldValue, type RecordRow } from './schemaForm';

export interface Suggestions {
  columns: string[];
  files: string[];
}

interface Props {
  field: FieldSpec;
  value: FieldValue;
  path: string;
  errors: Record<string, string[]>;
  suggestions: Suggestions;
  onChange: (value: FieldValue) => void;
}

function placeholderOf(field: FieldSpec): string {
  if (field.hasDefault && field.default !== null && field.default !== undefined) return `default: ${JSON.stringify(field.default)}`;
  return field.nullable ? '(none)' : '';
}

function limits(field: FieldSpec): string {
  const parts: string[] = [];
  if (field.minimum !== null) parts.push(`≥ ${field.minimum}`);
  if (field.exclusiveMinimum !== null) parts.push(`> ${field.exclusiveMinimum}`);
  if (field.maximum !== null) parts.push(`≤ ${field.maximum}`);
  if (field.exclusiveMaximum !== null) parts.push(`< ${field.exclusiveMaximum}`);
  if (field.maxLength !== null) parts.push(`at most ${field.maxLength} character${field.maxLength === 1 ? '' : 's'}`);
  return parts.join(', ');
}

function optionsFor(field: FieldSpec, suggestions: Suggestions): string[] {
  if (field.columns) return suggestions.columns;
  if (field.name === 'file_path') return suggestions.files;
  return [];
}

function StringList({ field, value, path, suggestions, onChange }: Omit<Props, 'errors'> & { value: string[] }) {
  const [draft, setDraft] = useState('');
  const listId = useId();
  const options = optionsFor(field, suggestions).filter((o) => !value.includes(o));
  const add = (item: string) => {
    const text = item.trim();
    if (text && !value.includes(text)) onChange([...value, text]);
    setDraft('');
  };
  return (
    <div className="chips">
      {value.map((item, i) => (
        <span key={`${item}-${i}`} className="chip">
          {item}
          <button type="button" aria-label={`Remove ${item}`} onClick={() => onChange(value.filter((_, j) => j !== i))}>
            ×
          </button>
        </span>
      ))}
      <input
        list={options.length > 0 ? listId : undefined}
        value={draft}
        placeholder={options.length > 0 ? 'Add a column…' : 'Add and press Enter'}
        aria-label={`Add to ${field.title}`}
        data-testid={`field-${path}`}
        onChange={(e) => {
          const text = e.target.value;
          // Picking from the list adds at once.
          if (options.includes(text)) add(text);
          else setDraft(text);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            add(draft);
          }
        }}
        onBlur={() => draft && add(draft)}
      />
      {options.length > 0 && (
        <datalist id={listId}>
          {options.map((o) => (
            <option key={o} value={o} />
          ))}
        </datalist>
      )}
    </div>
  );
}

function Records({ field, value, path, errors, suggestions, onChange }: Props & { value: RecordRow[] }) {
  return (
    <div className="records">
      {value.length > 0 && (
        <table>
          <thead>
            <tr>
              {field.itemFields.map((f) => (
                <th key={f.name} title={f.description ?? undefined}>
                  {f.title}
                  {f.required && <span aria-label="required"> *</span>}
                </th>
              ))}
              <th />
            </tr>
          </thead>
          <tbody>
            {value.map((row, i) => (
              <tr key={i}>
                {field.itemFields.map((f) => (
                  <td key={f.name}>
                    <FieldControl
                      field={f}
                      value={row[f.name] ?? null}
                      path={`${path}.${i}.${f.name}`}
                      errors={errors}
                      suggestions={suggestions}
                      onChange={(v) => onChange(value.map((r, j) => (j === i ? { ...r, [f.name]: v } : r)))}
                    />
                    <FieldMessages errors={errors[`${path}.${i}.${f.name}`]} path={`${path}.${i}.${f.name}`} />
                  </td>
                ))}
                <td>
                  <button type="button" aria-label={`Remove row ${i + 1}`} onClick={() => onChange(value.filter((_, j) => j !== i))} data-testid={`field-${path}-remove-${i}`}>
                    ×
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <button type="button" onClick={() => onChange([...value, emptyRow(field.itemFields)])} data-testid={`field-${path}-add`}>
        + Add {field.title.replace(/s$/, '').toLowerCase()}
      </button>
    </div>
  );
}

export function FieldMessages({ errors, path }: { errors: string[] | undefined; path: string }) {
  if (!errors || errors.length === 0) return null;
  return (
    <div className="field-error" role="alert" data-testid={`field-error-${path}`}>
      <span aria-hidden="true">✕ </span>
      {errors.join(' ')}
    </div>
  );
}

// The control of one field, without its label.
export function FieldControl({ field, value, path, errors, suggestions, onChange }: Props) {
  const listId = useId();
  const invalid = (errors[path]?.length ?? 0) > 0;
  const common = { 'aria-invalid': invalid || undefined, 'data-testid': `field-${path}`, 'aria-label': field.title };
  switch (field.kind) {
    case 'boolean':
      return <input type="checkbox" checked={value === true} onChange={(e) => onChange(e.target.checked)} {...common} />;
    case 'enum':
      return (
        <select value={(value as string | null) ?? ''} onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)} {...common}>
          {(field.nullable || value === '' || value === null) && <option value="">{field.nullable ? '(none)' : '(choose)'}</option>}
          {field.options.map((o) => (
            <option key={o} value={o}>
              {o}
            </option>
          ))}
        </select>
      );
    case 'stringList':
      return <StringList field={field} value={value as string[]} path={path} suggestions={suggestions} onChange={onChange} />;
    case 'numberList':
      return (
        <input
          type="text"
          value={(value as string[]).join(', ')}
          placeholder="numbers separated by commas"
          onChange={(e) => onChange(e.target.value.split(',').map((s) => s.trim()))}
          {...common}
        />
      );
    case 'records':
      return <Records field={field} value={value as RecordRow[]} path={path} errors={errors} suggestions={suggestions} onChange={onChange} />;
    case 'json':
      return <textarea rows={4} value={(value as string | null) ?? ''} onChange={(e) => onChange(e.target.value)} spellCheck={false} {...common} />;
    case 'number':
    case 'integer':
      return (
        <input
          type="text"
          inputMode={field.kind === 'integer' ? 'numeric' : 'decimal'}
          value={(value as string | null) ?? ''}
          placeholder={placeholderOf(field)}
          onChange={(e) => onChange(e.target.value)}
          {...common}
        />
      );
    case 'string': {
      const options = optionsFor(field, suggestions);
      return (
        <>
          <input
            type="text"
            value={(value as string | null) ?? ''}
            placeholder={placeholderOf(field)}
            list={options.length > 0 ? listId : undefined}
            onChange={(e) => onChange(field.nullable && e.target.value === '' ? null : e.target.value)}
            {...common}
          />
          {options.length > 0 && (
            <datalist id={listId}>
              {options.map((o) => (
                <option key={o} value={o} />
              ))}
            </datalist>
          )}
        </>
      );
    }
  }
}

// A field with its label, description, limits and the service's messages for it.
export function FieldRow(props: Props) {
  const { field, path, errors } = props;
  const hint = limits(field);
  // A list of records shows its rows' messages beside the row fields; the rest here.
  return (
    <div className={`field field-${field.kind}`} data-testid={`field-row-${path}`}>
      <label className="field-label">
        {field.title}
        {field.required && <span className="required" aria-label="required"> *</span>}
        {field.nullable && <span className="muted small"> optional</span>}
      </label>
      <FieldControl {...props} />
      {(field.description || hint) && (
        <div className="field-help">
          {field.description}
          {hint && <span className="muted"> ({hint})</span>}
        </div>
      )}
      <FieldMessages errors={errors[path]} path={path} />
    </div>
  );
}
