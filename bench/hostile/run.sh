#!/usr/bin/env bash
# Attack benchmark: builds the exporter, the simulator and the hostile database, then
# runs bench.py.   bench/hostile/run.sh [BUILD_DIR] lying|resolver|soak [options...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
shift || true
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target moltrix hdbsim hdbfault >/dev/null
exec python3 "$here/bench.py" --build "$build" "$@"
