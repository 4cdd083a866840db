#!/usr/bin/env bash
# Builds the Debian package from a build tree, installs it on this machine, checks what
# it put where, runs the installed binary, and removes the package again (purge).
#
#   package_test.sh BUILD_DIR
#
# Needs root and dpkg; skips (exit 77) without them, and also when a moltrix package or
# a /usr/bin/moltrix is already there, which this test must not disturb.
set -euo pipefail
build=$1

[ "$(id -u)" -eq 0 ] || { echo "not root: skipped"; exit 77; }
command -v dpkg >/dev/null && command -v cpack >/dev/null || { echo "no dpkg/cpack: skipped"; exit 77; }
if dpkg-query -W -f='${Status}' moltrix 2>/dev/null | grep -q installed || [ -e /usr/bin/moltrix ]; then
  echo "moltrix is already installed here: skipped"
  exit 77
fi

tmp=$(mktemp -d)
installed=0
had_account=0
getent passwd moltrix >/dev/null && had_account=1
cleanup() {
  if [ "$installed" = 1 ]; then dpkg --purge moltrix >/dev/null 2>&1 || true; fi
  # Purging keeps the service account (files it owned may remain); this machine only
  # got it from the test, so take it away again.
  if [ "$had_account" = 0 ] && getent passwd moltrix >/dev/null; then
    userdel moltrix >/dev/null 2>&1 || true
    getent group moltrix >/dev/null && groupdel moltrix >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/moltrix_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no .deb produced"
echo "built $(basename "$deb")"

info=$(dpkg-deb --info "$deb")
for field in 'Package: moltrix' 'Maintainer: ' 'Description: Prometheus exporter for SAP HANA' 'Depends: '; do
  grep -q "^ $field" <<<"$info" || fail "control field missing: $field"
done
grep -q '^ Depends:.*libstdc++6' <<<"$info" || fail "library dependencies missing: $(grep Depends <<<"$info")"

dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i"; }
installed=1

for f in /usr/bin/moltrix /usr/lib/systemd/system/moltrix.service \
  /usr/share/doc/moltrix/moltrix.env.example /usr/share/doc/moltrix/README.md \
  /usr/share/doc/moltrix/metrics.md /usr/share/doc/moltrix/moltrix-alerts.yml \
  /usr/share/doc/moltrix/moltrix-dashboard.json; do
  [ -e "$f" ] || fail "not installed: $f"
done
getent passwd moltrix >/dev/null || fail "the moltrix account was not created"
[ -d /etc/moltrix ] || fail "/etc/moltrix was not created"

version=$(/usr/bin/moltrix --version 2>&1) || fail "moltrix --version failed: $version"
grep -q '^moltrix, version ' <<<"$version" || fail "unexpected version text: $version"
echo "$version" | head -n1

dpkg --purge moltrix >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log"; fail "dpkg --purge"; }
installed=0
[ ! -e /usr/bin/moltrix ] || fail "/usr/bin/moltrix left behind"
[ ! -e /etc/moltrix ] || fail "/etc/moltrix left behind after purge"
echo "installed, ran and removed"
