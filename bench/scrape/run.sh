#!/usr/bin/env bash
# Scrape benchmark: builds the exporter and the simulator, then runs bench.py.
#   bench/scrape/run.sh [BUILD_DIR] [bench.py options...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
shift || true
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target moltrix hdbsim >/dev/null
exec python3 "$here/bench.py" --build "$build" "$@"
