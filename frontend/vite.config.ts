import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The service serves the built files under /frontend/ and the API on the same origin, so the
// dev server proxies the API paths to a running service (OMBREL_URL, default port 8000).
const service = process.env.OMBREL_URL ?? 'http://127.0.0.1:8000';
const apiPaths = ['/workflows', '/noderegistry', '/ui-store', '/tulmexproxy', '/surrogates', '/health', '/files'];

export default defineConfig({
  base: '/frontend/',
  plugins: [react()],
  build: {
    outDir: 'ombrelfrontend',
    emptyOutDir: true,
    target: 'es2020',
    chunkSizeWarningLimit: 5000,
    // Hex content hashes in the file names: the service serves such names as immutable for a year.
    rollupOptions: { output: { hashCharacters: 'hex' } },
  },
  server: {
    proxy: Object.fromEntries(apiPaths.map((p) => [p, { target: service, changeOrigin: false }])),
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
