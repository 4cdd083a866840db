#!/usr/bin/env bash
# The demo: installs what is missing, builds moltrix and the HANA simulator into build/,
# starts the simulator on loopback with demo/hana-demo.json (a three-host HANA 2.0
# tenant with system replication) and moltrix pointed at it, and prints where to look.
# Ctrl-C (or SIGTERM) stops both and exits with status 0; when one of them ends on its
# own, the demo stops the other, shows the tails of their logs and exits with status 1.
#
# It installs only what building and running the two programs needs (deps.sh --demo) and
# builds them without the tests, in a build tree of its own.
#
# Environment (optional): MOLTRIX_DEMO_PORT, the port for moltrix (default 9460, or the
# next free one); MOLTRIX_BUILD_DIR, the build tree (default build-demo);
# MOLTRIX_DEMO_SKIP_BUILD=1 uses the programs already built there.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
build=${MOLTRIX_BUILD_DIR:-build-demo}
if [ -z "${MOLTRIX_DEMO_SKIP_BUILD:-}" ]; then
  bash scripts/deps.sh --demo
  echo "== building moltrix and hdbsim into $build/"
  # The optimisation of the tested builds, without debug information: a tenth less time.
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DMOLTRIX_TESTS=OFF \
    -DMOLTRIX_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target moltrix hdbsim >/dev/null
fi

fixture=demo/hana-demo.json
logdir=$(mktemp -d /tmp/moltrix-demo.XXXXXX)
pids=()
stop() {
  trap - INT TERM EXIT
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  echo
  echo "stopped; logs are in $logdir"
}
trap stop EXIT
# From here on Ctrl-C and SIGTERM are the way to stop the demo: they only note the wish,
# and the waiting below turns it into a clean exit. Ctrl-C reaches the whole process
# group, so the two programs start with SIGINT ignored: only this script reacts to it,
# and a program that ends is always one that ended on its own.
stopping=0
trap 'stopping=1' INT TERM

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The simulator picks its own port and prints "listening on 127.0.0.1:PORT".
(trap '' INT && exec "$build/hdbsim" --listen 127.0.0.1:0 --fixture "$fixture" \
  --log "$logdir/hdbsim-events.log") >"$logdir/hdbsim.log" 2>&1 &
pids+=($!)
sim_port=""
for _ in $(seq 100); do
  [ "$stopping" = 0 ] || exit 0
  line=$(grep -m1 '^listening on ' "$logdir/hdbsim.log" 2>/dev/null || true)
  if [ -n "$line" ]; then sim_port=${line##*:}; break; fi
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.1
done
[ -n "$sim_port" ] || { echo "hdbsim did not start:"; cat "$logdir/hdbsim.log"; exit 1; }

# A port can be taken between the check and moltrix's bind; then the next one is tried.
port=${MOLTRIX_DEMO_PORT:-9460}
for _ in $(seq 20); do
  while port_in_use "$port"; do port=$((port + 1)); done
  address=127.0.0.1:$port
  # The demo database's account (the fixture's "users"); values only for this process.
  (trap '' INT && HOST=127.0.0.1 PORT=$sim_port USER=MOLTRIX PASS=Demo-Only-2024 TIMEOUT=10 \
    exec "$build/moltrix" --web.listen-address="$address") >"$logdir/moltrix.log" 2>&1 &
  pids[1]=$!
  for _ in $(seq 100); do
    [ "$stopping" = 0 ] || exit 0
    curl -fsS -o /dev/null "http://$address/metrics" 2>/dev/null && break 2
    kill -0 "${pids[1]}" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "${pids[1]}" 2>/dev/null && break # running, yet not answering
  wait "${pids[1]}" 2>/dev/null || true
  grep -q 'bind: address already in use' "$logdir/moltrix.log" || break
  port=$((port + 1))
done
curl -fsS -o /dev/null "http://$address/metrics" 2>/dev/null ||
  { echo "moltrix did not start:"; cat "$logdir/moltrix.log"; exit 1; }

cat <<EOF

moltrix is serving the demo database (ready after $((SECONDS - started)) s).

  metrics:     http://$address/metrics
  try:         curl -s http://$address/metrics | grep -E '^hana_(up|info|sys_m_license)'
  logs:        $logdir/moltrix.log (exporter), $logdir/hdbsim-events.log (SQL received)
  simulator:   HANA SQL port 127.0.0.1:$sim_port (account in $fixture)

Press Ctrl-C to stop.
EOF
names=(hdbsim moltrix)
ended="" status=0
while [ "$stopping" = 0 ] && [ -z "$ended" ]; do
  wait -n "${pids[@]}" && status=0 || status=$?
  for i in "${!pids[@]}"; do
    kill -0 "${pids[$i]}" 2>/dev/null || { ended=${names[$i]}; break; }
  done
done
# A stop that was asked for wins over a process that ended meanwhile.
[ "$stopping" = 0 ] || exit 0
echo "$ended ended on its own (status $status):"
tail -n 5 "$logdir/hdbsim.log" "$logdir/moltrix.log"
exit 1
