#!/usr/bin/env bash
# Runs the node "hdb" peer test against the hdbsim binary given as $1. Installs the
# pinned client into tests/peer/node_modules first when it is missing.
set -euo pipefail
sim="$(realpath "$1")"
cd "$(dirname "$0")"
if [ ! -d node_modules/hdb ]; then
  timeout 120 npm ci --no-audit --no-fund --loglevel=error
fi
exec timeout 90 node peer_test.js "$sim"
