#!/usr/bin/env bash
# Runs scripts/demo.sh on programs already built, checks that it serves the demo
# database, then stops it as Ctrl-C would and checks that nothing it started is left.
#
#   demo_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
command -v curl >/dev/null || { echo "no curl"; exit 77; }

out=$(mktemp)
cd "$src"
MOLTRIX_BUILD_DIR=$build MOLTRIX_DEMO_SKIP_BUILD=1 MOLTRIX_DEMO_PORT=$((20000 + RANDOM % 30000)) \
  setsid bash scripts/demo.sh >"$out" 2>&1 &
demo=$!
cleanup() {
  kill -TERM -- "-$demo" 2>/dev/null || true
  wait "$demo" 2>/dev/null || true
  rm -f "$out"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$out"; exit 1; }

for _ in $(seq 150); do
  grep -q 'Press Ctrl-C' "$out" && break
  kill -0 "$demo" 2>/dev/null || fail "the demo ended early"
  sleep 0.1
done
url=$(grep -o 'http://127.0.0.1:[0-9]*/metrics' "$out" | head -n1)
[ -n "$url" ] || fail "the demo printed no metrics address"

page=$(curl -fsS "$url") || fail "no answer from $url"
grep -qx 'hana_up 1' <<<"$page" || fail "hana_up is not 1"
grep -q '^hana_sys_m_license_expire_days{.*} 23$' <<<"$page" || fail "no licence sample"
# The drifting demo values move between two scrapes.
first=$(grep '^hana_sys_m_cs_loads_count{schema="SAPHANADB"}' <<<"$page")
second=$(curl -fsS "$url" | grep '^hana_sys_m_cs_loads_count{schema="SAPHANADB"}')
[ "$first" != "$second" ] || fail "demo values do not drift: $first"

children=$(pgrep -g "$demo" -x 'hdbsim|moltrix' | wc -l)
[ "$children" -eq 2 ] || fail "expected hdbsim and moltrix running, found $children"
kill -INT -- "-$demo"
for _ in $(seq 50); do
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.1
done
! kill -0 "$demo" 2>/dev/null || fail "the demo did not stop on Ctrl-C"
[ -z "$(pgrep -g "$demo" || true)" ] || fail "processes left behind"
grep -q '^stopped' "$out" || fail "no stop message"
echo "demo served, drifted and stopped cleanly"
