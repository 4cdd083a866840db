#!/usr/bin/env bash
# A real Prometheus server scrapes moltrix, which reads the demo database from hdbsim.
#
#   prometheus_test.sh MODE MOLTRIX HDBSIM PROXY FIXTURE RULES
#
# MODE "text": Prometheus as shipped; it asks for the text format.
# MODE "protobuf": Prometheus with --enable-feature=native-histograms, which makes it
#   ask for the delimited protocol-buffer format first.
# MODE "https": moltrix with a web configuration file (TLS, one basic-auth user) and
#   Prometheus scraping it directly over HTTPS: first with a wrong password, which must
#   give up 0 without a single database login, then, its configuration reloaded, with
#   the right one.
# A small relay (PROXY) between Prometheus and moltrix writes down the Accept header of
# every scrape and the Content-Type of every answer, which shows the format served.
# Prometheus' HTTP API must then report up 1 and the fixture's values, and the alert
# rules (RULES) must evaluate without errors. Every wait is bounded; everything started
# here is stopped on the way out.
set -euo pipefail

mode=$1 moltrix=$2 hdbsim=$3 proxy=$4 fixture=$5 rules=$6

command -v prometheus >/dev/null || { echo "prometheus not installed"; exit 77; }
command -v jq >/dev/null || { echo "jq not installed"; exit 77; }
if [ "$mode" = https ]; then
  command -v openssl >/dev/null || { echo "openssl not installed"; exit 77; }
  command -v htpasswd >/dev/null || { echo "htpasswd (apache2-utils) not installed"; exit 77; }
fi

tmp=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in moltrix.log prometheus.log proxy.log; do
    [ -s "$tmp/$f" ] && { echo "--- $f (last lines)"; tail -n 20 "$tmp/$f"; }
  done
  exit 1
}

# Waits up to $1 seconds for the line "listening on HOST:PORT" in file $2; prints PORT.
wait_listening() {
  local deadline=$((SECONDS + $1)) line
  while ((SECONDS < deadline)); do
    line=$(grep -m1 '^listening on ' "$2" 2>/dev/null || true)
    if [ -n "$line" ]; then echo "${line##*:}"; return 0; fi
    sleep 0.1
  done
  return 1
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port() {
  local p i
  for i in $(seq 100); do
    p=$((20000 + RANDOM % 30000))
    port_in_use "$p" || { echo "$p"; return 0; }
  done
  return 1
}

# Starts a program in the background, its output in $tmp/$name.log.
start() {
  local name=$1
  shift
  "$@" >"$tmp/$name.log" 2>&1 &
  pids+=($!)
}

# --- the database and the exporter -------------------------------------------------
# The demo's values drift from scrape to scrape ("vary"); here they hold still, so that
# what Prometheus stored can be compared with the fixture.
jq 'del(.statements[].vary)' "$fixture" >"$tmp/fixture.json" || fail "unreadable fixture"
fixture=$tmp/fixture.json
start hdbsim "$hdbsim" --listen 127.0.0.1:0 --fixture "$fixture" --log "$tmp/hdbsim-events.log"
sim_port=$(wait_listening 15 "$tmp/hdbsim.log") || fail "hdbsim did not start"

user=$(jq -r '.users[0].name' "$fixture")
pass=$(jq -r '.users[0].password' "$fixture")
web_flags=()
if [ "$mode" = https ]; then
  # A CA, a server certificate for 127.0.0.1 signed by it, and one user.
  (
    cd "$tmp"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=test-ca
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=moltrix
    printf 'subjectAltName=IP:127.0.0.1\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -set_serial 1 -days 2 \
      -extfile server.ext -out server.crt
  ) >"$tmp/openssl.log" 2>&1 || fail "openssl could not make the certificates: $(tail -n3 "$tmp/openssl.log")"
  cat >"$tmp/web.yml" <<EOF
tls_server_config:
  cert_file: server.crt
  key_file: server.key
basic_auth_users:
  prometheus: $(htpasswd -nbBC 5 "" scrape-secret | tr -d ':\n')
EOF
  web_flags=(--web.config.file="$tmp/web.yml")
fi
for attempt in 1 2 3; do
  exporter_port=$(free_port) || fail "no free port"
  HOST=127.0.0.1 PORT=$sim_port USER=$user PASS=$pass TIMEOUT=10 \
    start moltrix "$moltrix" --web.listen-address="127.0.0.1:$exporter_port" "${web_flags[@]}"
  deadline=$((SECONDS + 15))
  until port_in_use "$exporter_port"; do
    ((SECONDS < deadline)) || fail "moltrix did not listen on $exporter_port"
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  port_in_use "$exporter_port" && break
  ((attempt < 3)) || fail "moltrix did not start"
done

if [ "$mode" = https ]; then
  target_port=$exporter_port  # the relay reads plain HTTP only
else
  start proxy "$proxy" "$exporter_port" "$tmp/scrapes.log"
  target_port=$(wait_listening 15 "$tmp/proxy.log") || fail "relay did not start"
fi

# --- the Prometheus server -----------------------------------------------------------
cp "$rules" "$tmp/moltrix-alerts.yml"
# Writes prometheus.yml; in https mode $1 is the password Prometheus sends.
write_prometheus_config() {
  cat >"$tmp/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files:
  - moltrix-alerts.yml
scrape_configs:
  - job_name: hana
    static_configs:
      - targets: ['127.0.0.1:$target_port']
EOF
  if [ "$mode" = https ]; then
    cat >>"$tmp/prometheus.yml" <<EOF
    scheme: https
    tls_config:
      ca_file: $tmp/ca.crt
    basic_auth:
      username: prometheus
      password: $1
EOF
  fi
  promtool check config "$tmp/prometheus.yml" >/dev/null || fail "prometheus.yml rejected"
}
if [ "$mode" = https ]; then write_prometheus_config wrong-secret; else write_prometheus_config; fi

features=()
[ "$mode" = protobuf ] && features=(--enable-feature=native-histograms)
for attempt in 1 2 3; do
  prom_port=$(free_port) || fail "no free port"
  start prometheus prometheus --config.file="$tmp/prometheus.yml" \
    --storage.tsdb.path="$tmp/data" --web.listen-address="127.0.0.1:$prom_port" \
    "${features[@]}"
  deadline=$((SECONDS + 30))
  until curl -fsS "http://127.0.0.1:$prom_port/-/ready" >/dev/null 2>&1; do
    kill -0 "${pids[-1]}" 2>/dev/null || break
    ((SECONDS < deadline)) || fail "prometheus not ready"
    sleep 0.2
  done
  curl -fsS "http://127.0.0.1:$prom_port/-/ready" >/dev/null 2>&1 && break
  ((attempt < 3)) || fail "prometheus did not start"
done
prom_pid=${pids[-1]}
api="http://127.0.0.1:$prom_port/api/v1"

# Prints the value of the single series an instant query returns ("" when none).
query() {
  curl -fsS -G "$api/query" --data-urlencode "query=$1" |
    jq -r 'if (.data.result | length) == 1 then .data.result[0].value[1] else "" end'
}

if [ "$mode" = https ]; then
  # A wrong password: every scrape refused, and not one database login for them.
  deadline=$((SECONDS + 60))
  until [ "$(query 'count_over_time(up{job="hana"}[1m]) >= 3')" != "" ]; do
    ((SECONDS < deadline)) || fail "no three scrapes with the wrong password within 60 s"
    sleep 0.5
  done
  [ "$(query 'max_over_time(up{job="hana"}[1m])')" = 0 ] || fail "a scrape with the wrong password was up"
  if grep -q '^login' "$tmp/hdbsim-events.log" 2>/dev/null; then
    fail "refused scrapes logged in to the database: $(grep -m1 '^login' "$tmp/hdbsim-events.log")"
  fi
  echo "wrong password: up 0, no database login"
  write_prometheus_config scrape-secret
  kill -HUP "$prom_pid"
fi

# Waits until a few scrapes have landed with the database up.
deadline=$((SECONDS + 60))
until [ "$(query 'sum_over_time(hana_up{job="hana"}[1m]) >= 3')" != "" ]; do
  ((SECONDS < deadline)) || fail "no three successful scrapes within 60 s"
  sleep 0.5
done

# --- what Prometheus stored ----------------------------------------------------------
expect() {
  local got
  got=$(query "$1")
  [ "$got" = "$2" ] || fail "$1: expected $2, got '${got}'"
}
expect 'up{job="hana"}' 1
expect 'hana_up' 1
expect 'hana_info{sid="PH1",db_name="PH1",db_version="2.00.067.00.1679900000"}' 1
expect 'moltrix_scrapes_total' 2
expect 'moltrix_last_scrape_error' 0
expect 'count(moltrix_scrape_errors_total) or vector(0)' 0
expect 'count(moltrix_collector_duration_seconds)' 13
expect 'hana_sys_m_cs_loads_count{schema="SAPHANADB"}' 18342
expect 'hana_sys_m_cs_unloads_count{schema="ZBW_REPORTING"}' 655
expect 'hana_sys_m_cs_tables_memory_size_in_total{host="hana01",port="30003",schema_name="SAPHANADB",table_name="ACDOCA",part_id="0"}' 103405322240
expect 'hana_sys_m_cs_tables_merge_count{table_name="/BIC/AZSALES2"}' 151
expect 'hana_sys_m_rs_tables_total_used_size{schema_name="SAPHANADB",table_name="VBDATA"}' 5905580032
expect 'hana_sys_m_disks_total_size{host="hana01",path="/hana/data/PH1/mnt00001/",usage_type="DATA"}' 4398046511104
expect 'hana_sys_m_disks_used_size{host="hana02",usage_type="LOG"}' 140660178944
expect 'hana_sys_m_host_resource_utilization_free_physical_memory_bytes{host="hana03"}' 526670364672
expect 'hana_sys_m_shared_memory_free_size{host="hana01",port="30003",category="RowStore"}' 1151336448
expect 'hana_sys_m_service_statistics_status{service_name="indexserver",service_status="YES",host="hana01",port="30003"}' 1
expect 'hana_sys_m_service_statistics_requests_per_sec{service_name="indexserver",host="hana01"}' 1287.25
expect 'hana_sys_m_service_statistics_finished_non_internal_request_count{service_name="indexserver",host="hana02"}' 1330247812
expect 'hana_sys_m_service_statistics_thread_count{service_name="webdispatcher"}' 21
expect 'hana_sys_m_service_replication_replication_status{host="hana02",port="30003",volume_id="5",secondary_host="hanab02",secondary_port="30003"}' 1
expect 'hana_sys_m_system_replication_status{site_name="WDF",site_id="1",secondary_site_name="ROT",secondary_site_id="2",replication_mode="SYNC",operation_mode="logreplay",tier="2"}' 1
expect 'hana_system_config_log_mode' 0
expect 'hana_sys_m_license_expire_days{hardware_key="k7731420985",system_id="PH1",product_limit="2048"}' 23
# Every row of every view came through, one series per row and value column:
# up 1, info 1, loads 5, unloads 4, column tables 5x5, row tables 5x2, disks 9x2,
# hosts 3x2, shared memory 9x3, services 13x14, service replication 3x3, system
# replication 1, log mode 1, licence 1.
expect 'count({__name__=~"hana_.+",job="hana"})' 291

# --- the format that was negotiated --------------------------------------------------
if [ "$mode" = https ]; then
  grep -q '^login .* ok' "$tmp/hdbsim-events.log" || fail "no database login with the right password"
  want=''  # no relay in between to see it
elif [ ! -s "$tmp/scrapes.log" ]; then
  fail "the relay saw no scrape"
elif [ "$mode" = protobuf ]; then
  grep -q '^accept=application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited' \
    "$tmp/scrapes.log" || fail "Prometheus did not ask for protobuf: $(head -n1 "$tmp/scrapes.log")"
  want='content-type=application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited; escaping=values'
else
  want='content-type=text/plain; version=0.0.4; charset=utf-8; escaping=values'
fi
if [ -n "$want" ]; then
  bad=$(grep -v -F -- "$want" "$tmp/scrapes.log" | head -n1 || true)
  [ -z "$bad" ] || fail "a scrape was answered with another format: $bad"
  echo "$(wc -l <"$tmp/scrapes.log") scrapes, each answered with ${want#content-type=}"
fi

# --- the alert rules -----------------------------------------------------------------
deadline=$((SECONDS + 30))
until rules_json=$(curl -fsS "$api/rules") &&
  [ "$(jq '[.data.groups[].rules[] | select(.lastEvaluation | startswith("0001"))] | length' <<<"$rules_json")" = 0 ]; do
  ((SECONDS < deadline)) || fail "alert rules were not all evaluated within 30 s"
  sleep 0.5
done
rule_count=$(jq '[.data.groups[].rules[]] | length' <<<"$rules_json")
[ "$rule_count" -gt 0 ] || fail "no alert rules loaded"
unhealthy=$(jq -r '.data.groups[].rules[] | select(.health != "ok") | "\(.name): \(.health) \(.lastError // "")"' <<<"$rules_json")
[ -z "$unhealthy" ] || fail "rules with errors: $unhealthy"
# The demo licence runs out in 23 days: that alert waits out its "for", nothing else fires.
active=$(curl -fsS "$api/alerts" | jq -r '[.data.alerts[].labels.alertname] | unique | join(",")')
[ "$active" = "HanaLicenseExpiresIn30Days" ] || fail "unexpected active alerts: '$active'"
echo "$rule_count alert rules evaluated, all healthy; active: $active"
echo "ok ($mode)"
