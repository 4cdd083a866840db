#!/usr/bin/env bash
# Runs scripts/demo.sh on programs already built, checks that it serves the demo
# database, then stops it as Ctrl-C in its terminal would: status 0, "stopped", nothing
# left running. A second run has moltrix die under it: the demo says so, stops the
# simulator and ends with status 1.
#
#   demo_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
command -v curl >/dev/null || { echo "no curl"; exit 77; }

out=$(mktemp)
demo=""
cd "$src"
cleanup() {
  if [ -n "$demo" ]; then
    kill -TERM -- "-$demo" 2>/dev/null || true
    wait "$demo" 2>/dev/null || true
  fi
  rm -f "$out"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$out"; exit 1; }

# Starts the demo in a process group of its own and waits until it says it serves. A
# background command of a script starts with SIGINT ignored; the demo gets it back at its
# default, as in a terminal.
start_demo() {
  MOLTRIX_BUILD_DIR=$build MOLTRIX_DEMO_SKIP_BUILD=1 MOLTRIX_DEMO_PORT=$((20000 + RANDOM % 30000)) \
    setsid perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "exec: $!"' \
    bash scripts/demo.sh >"$out" 2>&1 &
  demo=$!
  for _ in $(seq 300); do
    grep -q 'Press Ctrl-C' "$out" && break
    kill -0 "$demo" 2>/dev/null || fail "the demo ended early"
    sleep 0.1
  done
  grep -q 'Press Ctrl-C' "$out" || fail "the demo did not get ready"
  url=$(grep -o 'http://127.0.0.1:[0-9]*/metrics' "$out" | head -n1)
  [ -n "$url" ] || fail "the demo printed no metrics address"
  [ "$(pgrep -g "$demo" -x 'hdbsim|moltrix' | wc -l)" -eq 2 ] ||
    fail "expected hdbsim and moltrix running"
}

# Waits (bounded) for the demo to end; sets status to its exit status.
await_demo_end() {
  for _ in $(seq 100); do
    kill -0 "$demo" 2>/dev/null || break
    sleep 0.1
  done
  ! kill -0 "$demo" 2>/dev/null || fail "the demo did not stop: $1"
  status=0
  wait "$demo" || status=$?
  [ -z "$(pgrep -g "$demo" || true)" ] || fail "processes left behind: $1"
  demo=""
}

start_demo
page=$(curl -fsS "$url") || fail "no answer from $url"
grep -qx 'hana_up 1' <<<"$page" || fail "hana_up is not 1"
grep -q '^hana_sys_m_license_expire_days{.*} 23$' <<<"$page" || fail "no licence sample"
# The drifting demo values move between two scrapes.
first=$(grep '^hana_sys_m_cs_loads_count{schema="SAPHANADB"}' <<<"$page")
second=$(curl -fsS "$url" | grep '^hana_sys_m_cs_loads_count{schema="SAPHANADB"}')
[ "$first" != "$second" ] || fail "demo values do not drift: $first"

# Ctrl-C reaches the whole foreground process group.
kill -INT -- "-$demo"
await_demo_end "Ctrl-C"
[ "$status" -eq 0 ] || fail "Ctrl-C ended the demo with status $status"
grep -q '^stopped' "$out" || fail "no stop message"
! grep -q 'ended on its own' "$out" || fail "Ctrl-C reported as a crash"

# A real crash: moltrix is killed, the demo reports it and stops the simulator.
start_demo
pkill -KILL -g "$demo" -x moltrix
await_demo_end "after moltrix died"
[ "$status" -eq 1 ] || fail "a crash ended the demo with status $status"
grep -q '^moltrix ended on its own' "$out" || fail "the crash was not reported"
echo "demo served, drifted, stopped cleanly on Ctrl-C and reported a crash"
