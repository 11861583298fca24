import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { api, call, type WorkflowInfo } from '../api/client';
import { messageOf } from '../api/errors';
import { notify } from '../app/notices';
import { connection } from '../app/connection';
import { goTo } from '../app/route';
import { layoutKey } from '../canvas/layout';

function when(timestamp: string): string {
  // The service's times are local wall-clock times without a zone: shown as they are.
  return timestamp.replace('T', ' ').replace(/\.\d+$/, '');
}

export function WorkflowList() {
  const [workflows, setWorkflows] = useState<WorkflowInfo[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [tags, setTags] = useState('');
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setWorkflows(await call(api.GET('/workflows/')));
      setError(null);
    } catch (failure) {
      setError(messageOf(failure));
    }
  }, []);

  useEffect(() => {
    void load();
    return connection.onRecovery(() => void load());
  }, [load]);

  const create = async (event: FormEvent) => {
    event.preventDefault();
    try {
      const workflow = await call(
        api.POST('/workflows/', {
          body: {
            name: name.trim() || 'Untitled workflow',
            description: description.trim() || null,
            tags: tags.split(',').map((t) => t.trim()).filter(Boolean),
          },
        }),
      );
      setName('');
      setDescription('');
      setTags('');
      goTo({ page: 'editor', workflowId: workflow.workflow_id });
    } catch (failure) {
      notify('error', 'The workflow was not created', messageOf(failure));
    }
  };

  const rename = async () => {
    if (!renaming) return;
    try {
      await call(api.PATCH('/workflows/{workflow_id}', { params: { path: { workflow_id: renaming.id } }, body: { name: renaming.name, description: null } }));
      setRenaming(null);
      await load();
    } catch (failure) {
      notify('error', 'The workflow was not renamed', messageOf(failure));
    }
  };

  const remove = async (workflowId: string) => {
    setConfirming(null);
    try {
      await call(api.DELETE('/workflows/{workflow_id}', { params: { path: { workflow_id: workflowId } } }));
      // Its layout has no use any more.
      await call(api.DELETE('/ui-store/{key}', { params: { path: { key: layoutKey(workflowId) } } })).catch(() => undefined);
      await load();
    } catch (failure) {
      notify('error', 'The workflow was not deleted', messageOf(failure));
    }
  };

  return (
    <main className="list-page">
      <header className="list-header">
        <h1>Workflows</h1>
        <a href="/docs" className="muted">
          API documentation
        </a>
      </header>
      <form className="create-form" onSubmit={create} data-testid="workflow-create">
        <input aria-label="Name" placeholder="Name of a new workflow" value={name} onChange={(e) => setName(e.target.value)} data-testid="workflow-name-input" />
        <input aria-label="Description" placeholder="Description (optional)" value={description} onChange={(e) => setDescription(e.target.value)} />
        <input aria-label="Tags" placeholder="Tags, comma-separated" value={tags} onChange={(e) => setTags(e.target.value)} />
        <button type="submit" className="primary" data-testid="workflow-create-button">
          Create and open
        </button>
      </form>
      {error && <p className="error-text">{error}</p>}
      {workflows && workflows.length === 0 && <p className="muted">No workflows yet. Create one above.</p>}
      {workflows && workflows.length > 0 && (
        <table className="workflow-table" data-testid="workflow-table">
          <thead>
            <tr>
              <th>Name</th>
              <th>Status</th>
              <th>Nodes</th>
              <th>Edges</th>
              <th>Tags</th>
              <th>Updated</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {workflows.map((w) => (
              <tr key={w.workflow_id} data-testid={`workflow-row-${w.workflow_id}`}>
                <td>
                  {renaming?.id === w.workflow_id ? (
                    <form
                      onSubmit={(e) => {
                        e.preventDefault();
                        void rename();
                      }}
                    >
                      <input autoFocus aria-label="New name" value={renaming.name} onChange={(e) => setRenaming({ id: w.workflow_id, name: e.target.value })} onKeyDown={(e) => e.key === 'Escape' && setRenaming(null)} />
                      <button type="submit">Save</button>
                    </form>
                  ) : (
                    <a href={`#/w/${encodeURIComponent(w.workflow_id)}`} data-testid={`workflow-open-${w.workflow_id}`}>
                      {w.name || <em>(no name)</em>}
                    </a>
                  )}
                  {w.description && <div className="muted small">{w.description}</div>}
                </td>
                <td>{w.status}</td>
                <td>{w.node_count}</td>
                <td>{w.connection_count}</td>
                <td>
                  {w.tags.map((t) => (
                    <span key={t} className="tag">
                      {t}
                    </span>
                  ))}
                </td>
                <td className="small">{when(w.updated_at)}</td>
                <td className="row-actions">
                  <button type="button" onClick={() => setRenaming({ id: w.workflow_id, name: w.name })}>
                    Rename
                  </button>
                  {confirming === w.workflow_id ? (
                    <>
                      <button type="button" className="danger" onClick={() => void remove(w.workflow_id)} data-testid="workflow-delete-confirm">
                        Delete for good
                      </button>
                      <button type="button" onClick={() => setConfirming(null)}>
                        Keep
                      </button>
                    </>
                  ) : (
                    <button type="button" onClick={() => setConfirming(w.workflow_id)} data-testid={`workflow-delete-${w.workflow_id}`}>
                      Delete
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <p className="muted small">Tags are given when a workflow is created; the service offers no way to change them later.</p>
    </main>
  );
}
