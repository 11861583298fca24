#!/usr/bin/env bash
# The front end's targets (targets.bench.ts): bundle size, first load, a 200-node workflow, the
# longest frame of a run, a 100 000-row table, each beside a baseline of the same run. Runs in
# the browser tests' folder of the build, which holds Playwright and the fixtures.
# Usage: bench/frontend/frontend_targets.sh [build dir]
set -euo pipefail
build=${1:-build/release}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
run="$build/frontend/tests/e2e/run"
chromium=$(command -v chromium || command -v chromium-browser || true)

if [ ! -d "$run/node_modules/@playwright/test" ]; then echo "frontend_targets: $run not built, skipped"; exit 0; fi
if [ ! -f "$source_dir/frontend/ombrelfrontend/index.html" ]; then echo "frontend_targets: the front end is not built, skipped"; exit 0; fi
if [ -z "$chromium" ]; then echo "frontend_targets: chromium not found (scripts/bootstrap --browser), skipped"; exit 0; fi

mkdir -p "$run/bench"
cp "$source_dir/bench/frontend/bench.config.ts" "$source_dir/bench/frontend/targets.bench.ts" "$run/bench/"
build_abs=$(cd "$build" && pwd)
cd "$run"
OMBREL_RUN_OMBREL="$build_abs/bin/run_ombrel" \
OMBREL_TULMEX_STUB="$build_abs/bin/tulmex_stub" \
OMBREL_STUB_POOLS="$source_dir/tools/tulmex_stub/pools" \
OMBREL_SOURCE_DIR="$source_dir" \
OMBREL_CHROMIUM="$chromium" \
OMBREL_E2E_RESULTS="$build_abs/frontend/bench-results" \
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 \
  npm exec --no -- playwright test --config bench/bench.config.ts
