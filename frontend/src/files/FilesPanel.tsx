import { useEffect, useRef, useState, type DragEvent } from 'react';
import { messageOf } from '../api/errors';
import { notify } from '../app/notices';
import { addNode } from '../canvas/edits';
import type { Position } from '../canvas/history';
import { deleteDataFile, formatSize, loadDataFiles, uploadDataFile, useDataFiles, type DataFile } from './dataFiles';

// Upload CSV or JSON files into the service's data folder, see what is there, and start a
// File Input node on one. A browser cannot name a path on the server, so this is how a
// person's own data reaches a workflow.
export function FilesPanel({ place }: { place: () => Position }) {
  const { files, maxBytes, error, loaded } = useDataFiles();
  const [replacing, setReplacing] = useState<File | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [over, setOver] = useState(false);
  const picker = useRef<HTMLInputElement>(null);

  useEffect(() => {
    void loadDataFiles();
  }, []);

  const upload = async (file: File, overwrite = false) => {
    setBusy(true);
    try {
      const outcome = await uploadDataFile(file, overwrite);
      if ('exists' in outcome) setReplacing(file);
      else {
        setReplacing(null);
        notify('success', `Uploaded ${outcome.stored.name}`, formatSize(outcome.stored.size));
      }
    } catch (failure) {
      notify('error', `${file.name} was not uploaded`, messageOf(failure));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (name: string) => {
    setConfirming(null);
    try {
      await deleteDataFile(name);
    } catch (failure) {
      notify('error', `${name} was not deleted`, messageOf(failure));
    }
  };

  const onDrop = (event: DragEvent) => {
    const file = event.dataTransfer.files[0];
    setOver(false);
    if (!file) return;
    event.preventDefault();
    void upload(file);
  };

  const use = (file: DataFile) => {
    void addNode('file_input', place(), { config: { name: file.name.replace(/\.(csv|json)$/i, ''), file_path: file.path } });
  };

  return (
    <div
      className={over ? 'files dropping' : 'files'}
      data-testid="files-panel"
      onDragOver={(e) => {
        if (e.dataTransfer.types.includes('Files')) {
          e.preventDefault();
          setOver(true);
        }
      }}
      onDragLeave={() => setOver(false)}
      onDrop={onDrop}
    >
      <div className="files-upload">
        <input
          ref={picker}
          type="file"
          accept=".csv,.json,text/csv,application/json"
          hidden
          data-testid="files-input"
          onChange={(e) => {
            const file = e.target.files?.[0];
            if (file) void upload(file);
            e.target.value = '';
          }}
        />
        <button type="button" className="primary" disabled={busy} onClick={() => picker.current?.click()} data-testid="files-upload">
          {busy ? 'Uploading…' : 'Upload a CSV or JSON file'}
        </button>
        <div className="muted small">or drop one here{maxBytes ? `; at most ${formatSize(maxBytes)}` : ''}.</div>
      </div>
      {replacing && (
        <div className="form-error" role="alert" data-testid="files-exists">
          A file named {replacing.name} is already there.{' '}
          <button type="button" onClick={() => void upload(replacing, true)} data-testid="files-replace">
            Replace it
          </button>{' '}
          <button type="button" onClick={() => setReplacing(null)}>
            Keep it
          </button>
        </div>
      )}
      {error && <p className="error-text">{error}</p>}
      {loaded && files.length === 0 && !error && <p className="muted">No files yet.</p>}
      <ul className="file-list">
        {files.map((file) => (
          <li key={file.path} data-testid={`file-${file.name}`}>
            <div className="file-name">
              {file.name} {file.sample && <span className="tag">sample</span>}
              <div className="muted small">
                {formatSize(file.size)} · {file.modified.replace('T', ' ').replace(/\.\d+$/, '')}
              </div>
            </div>
            <div className="file-actions">
              <button type="button" onClick={() => use(file)} title="Add a File Input node that reads this file" data-testid={`file-use-${file.name}`}>
                + Node
              </button>
              {!file.sample &&
                (confirming === file.name ? (
                  <>
                    <button type="button" className="danger" onClick={() => void remove(file.name)} data-testid={`file-delete-confirm-${file.name}`}>
                      Delete
                    </button>
                    <button type="button" onClick={() => setConfirming(null)}>
                      Keep
                    </button>
                  </>
                ) : (
                  <button type="button" onClick={() => setConfirming(file.name)} aria-label={`Delete ${file.name}`} data-testid={`file-delete-${file.name}`}>
                    ×
                  </button>
                ))}
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}
