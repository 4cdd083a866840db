#!/usr/bin/env bash
# Checks deploy/moltrix.service: systemd accepts it, its sandbox stays tight, and the
# settings an operator relies on are there. Skips (exit 77) where systemd-analyze is
# missing.
set -euo pipefail
unit=$1
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze not available"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# verify wants the executable to exist; point the copy at one that does.
sed 's#^ExecStart=/usr/bin/moltrix#ExecStart=/bin/true#' "$unit" >"$tmp/moltrix.service"
systemd-analyze verify "$tmp/moltrix.service"
# The password-file drop-in, beside the unit, is accepted as well.
dropin=$(dirname "$unit")/moltrix-password-file.conf
if [ -f "$dropin" ]; then
  mkdir "$tmp/moltrix.service.d"
  cp "$dropin" "$tmp/moltrix.service.d/password-file.conf"
  systemd-analyze verify "$tmp/moltrix.service"
  grep -qx 'Environment=PASS_FILE=%d/db-password' "$dropin" || { echo "drop-in: no PASS_FILE"; exit 1; }
fi

# Exposure score on systemd's 0-100 scale (the "1.4 OK" it prints is 14 here).
systemd-analyze security --offline=yes --threshold=20 "$tmp/moltrix.service" >"$tmp/security.txt" ||
  { cat "$tmp/security.txt"; echo "sandbox exposure above 2.0"; exit 1; }

for line in 'User=moltrix' 'EnvironmentFile=/etc/moltrix/moltrix.env' 'Restart=on-failure' \
  'NoNewPrivileges=yes' 'ProtectSystem=strict' 'CapabilityBoundingSet='; do
  grep -qx -- "$line" "$unit" || { echo "missing: $line"; exit 1; }
done
# The password comes from the environment file only, never from the command line.
if grep -E '^(Environment=|ExecStart=.*(PASS|password))' "$unit"; then
  echo "credentials must not appear in the unit"; exit 1
fi
echo "unit ok"
