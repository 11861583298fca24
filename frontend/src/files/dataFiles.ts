// The data files the service offers to file_input nodes: the shipped samples first, then the
// files of its data folder, each with the path a node reads it by. Uploads go into the data
// folder; the samples are read-only.
import { create } from 'zustand';
import { api, call, type Schemas } from '../api/client';
import { ApiError } from '../api/errors';

export type DataFile = Schemas['DataFileInfo'];

interface DataFilesState {
  files: DataFile[];
  maxBytes: number | null;
  dataDir: string | null;
  error: string | null;
  loaded: boolean;
}

export const useDataFiles = create<DataFilesState>(() => ({ files: [], maxBytes: null, dataDir: null, error: null, loaded: false }));

export async function loadDataFiles(): Promise<void> {
  try {
    const list = await call(api.GET('/data-files/'));
    useDataFiles.setState({ files: list.files, maxBytes: list.max_bytes, dataDir: list.data_dir, error: null, loaded: true });
  } catch (failure) {
    useDataFiles.setState({ error: failure instanceof Error ? failure.message : String(failure), loaded: true });
  }
}

export type UploadOutcome = { stored: DataFile } | { exists: true };

// Stores a file under its own name. A name already taken is reported, not replaced, unless
// `overwrite`; every other refusal is thrown with the service's words.
export async function uploadDataFile(file: File, overwrite: boolean): Promise<UploadOutcome> {
  try {
    const stored = await call(
      api.PUT('/data-files/{name}', {
        params: { path: { name: file.name }, query: { overwrite } },
        body: file as unknown as string,
        bodySerializer: (body: unknown) => body as BodyInit,
        headers: { 'Content-Type': 'application/octet-stream' },
      }),
    );
    await loadDataFiles();
    return { stored };
  } catch (failure) {
    if (failure instanceof ApiError && failure.status === 409 && !overwrite) return { exists: true };
    throw failure;
  }
}

export async function deleteDataFile(name: string): Promise<void> {
  await call(api.DELETE('/data-files/{name}', { params: { path: { name } } }));
  await loadDataFiles();
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}
