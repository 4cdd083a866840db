#!/usr/bin/env bash
# Builds the go-hdb peer test offline against Debian's Go packages and runs it against
# the hdbsim binary given as $1; $2 is a scratch directory for the build. Exits 77
# (skipped) when Go or the go-hdb sources are not installed.
set -euo pipefail
sim="$(realpath "$1")"
out="$2"
cd "$(dirname "$0")"
if ! command -v go >/dev/null 2>&1 || [ ! -d /usr/share/gocode/src/github.com/SAP/go-hdb ]; then
  echo "go or golang-github-sap-go-hdb-dev is not installed; skipping" >&2
  exit 77
fi
mkdir -p "$out"
GO111MODULE=off GOPATH=/usr/share/gocode GOPROXY=off GOFLAGS= GOCACHE="$out/cache" \
  timeout 180 go build -o "$out/gohdb_peer" ./gohdb
exec timeout 90 "$out/gohdb_peer" "$sim" fixture.json
