import { useEffect, useMemo, useState } from 'react';
import type { NodeInfo } from '../api/client';
import { ApiError, messageOf } from '../api/errors';
import { configFields } from '../app/catalog';
import { notify } from '../app/notices';
import { useEditor } from '../canvas/editor';
import { updateConfig } from '../canvas/edits';
import { changedConfig, configFromForm, formValues, type FieldSpec, type FormValues } from './schemaForm';
import { fieldErrors } from './fieldErrors';
import { FieldRow, type Suggestions } from './FieldInput';
import { upstreamColumns } from './upstreamColumns';
import { loadDataFiles, useDataFiles } from '../files/dataFiles';

export function ConfigForm({ node }: { node: NodeInfo }) {
  const workflowId = useEditor((s) => s.workflowId);
  const edges = useEditor((s) => s.edges);
  const nodes = useEditor((s) => s.nodes);
  const files = useDataFiles((s) => s.files);
  const filesLoaded = useDataFiles((s) => s.loaded);
  const [fields, setFields] = useState<FieldSpec[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [edited, setValues] = useState<FormValues | null>(null);
  const [errors, setErrors] = useState<Record<string, string[]>>({});
  const [general, setGeneral] = useState<string[]>([]);
  const [columns, setColumns] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const configText = JSON.stringify(node.config);

  useEffect(() => {
    let live = true;
    configFields(node.node_type).then(
      (f) => live && setFields(f),
      (failure) => live && setLoadError(messageOf(failure)),
    );
    return () => {
      live = false;
    };
  }, [node.node_type]);

  // The service's configuration is what the form shows, again after every save or undo.
  useEffect(() => setValues(null), [fields, configText]);

  useEffect(() => {
    setErrors({});
    setGeneral([]);
  }, [node.node_id]);

  const sourcesKey = edges.filter((e) => e.target === node.node_id).map((e) => `${e.source}:${e.sourceKey}:${nodes[e.source]?.has_outputs}`).join('|');
  useEffect(() => {
    if (!workflowId || !fields?.some((f) => f.columns || f.itemFields.some((g) => g.columns))) return;
    let live = true;
    void upstreamColumns(workflowId, node.node_id, edges, nodes).then((names) => live && setColumns(names));
    return () => {
      live = false;
    };
  }, [workflowId, node.node_id, sourcesKey, fields]);

  // The files the service offers (samples first) for a field that names a file.
  const wantsFiles = fields?.some((f) => f.name === 'file_path') ?? false;
  useEffect(() => {
    if (wantsFiles && !filesLoaded) void loadDataFiles();
  }, [wantsFiles, filesLoaded]);
  const suggestions: Suggestions = useMemo(() => ({ columns, files: files.map((f) => f.path) }), [columns, files]);
  if (loadError) return <p className="error-text">The form could not be made: {loadError}</p>;
  if (!fields) return <p className="muted">Loading the form…</p>;

  const values = edited ?? formValues(fields, node.config);
  const { config, errors: clientErrors } = configFromForm(fields, values);
  const patch = changedConfig(node.config, config);
  const dirty = Object.keys(patch).length > 0;

  const save = async () => {
    const local: Record<string, string[]> = {};
    for (const [path, message] of Object.entries(clientErrors)) local[path] = [message];
    if (Object.keys(local).length > 0) {
      setErrors(local);
      setGeneral(['Some fields need a valid value.']);
      return;
    }
    setSaving(true);
    try {
      await updateConfig(node.node_id, patch);
      setErrors({});
      setGeneral([]);
      notify('success', 'Saved', node.name);
    } catch (failure) {
      if (failure instanceof ApiError && (failure.status === 400 || failure.status === 422)) {
        const found = fieldErrors(failure.detail);
        setErrors(found.fields);
        setGeneral(found.general);
      } else {
        setGeneral([messageOf(failure)]);
      }
    } finally {
      setSaving(false);
    }
  };

  const row = (field: FieldSpec) => (
    <FieldRow
      key={field.name}
      field={field}
      value={values[field.name] ?? null}
      path={field.name}
      errors={errors}
      suggestions={suggestions}
      onChange={(v) => setValues({ ...values, [field.name]: v })}
    />
  );
  const own = fields.filter((f) => !f.base);
  const base = fields.filter((f) => f.base);
  const [nameField, descriptionField] = [base.find((f) => f.name === 'name'), base.find((f) => f.name === 'description')];
  const flags = base.filter((f) => f.name !== 'name' && f.name !== 'description');

  return (
    <form
      className="config-form"
      data-testid="config-form"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          void save();
        }
      }}
    >
      {general.length > 0 && (
        <div className="form-error" role="alert" data-testid="config-form-error">
          {general.map((g, i) => (
            <div key={i}>{g}</div>
          ))}
        </div>
      )}
      {nameField && row(nameField)}
      {own.map(row)}
      {descriptionField && row(descriptionField)}
      <button type="button" className="link" aria-expanded={advanced} onClick={() => setAdvanced(!advanced)}>
        {advanced ? '▾' : '▸'} Caching and execution
      </button>
      {advanced && flags.map(row)}
      <div className="form-actions">
        <button type="submit" className="primary" disabled={!dirty || saving} data-testid="config-save">
          {saving ? 'Saving…' : 'Save'}
        </button>
        <button type="button" disabled={!dirty || saving} onClick={() => setValues(null)}>
          Revert
        </button>
        {dirty && <span className="muted small">Unsaved changes (Ctrl+Enter saves)</span>}
      </div>
    </form>
  );
}
