#!/usr/bin/env bash
# Builds the Debian package from a build tree, installs it on this machine, checks what
# it put where, runs the installed binary, and removes the package again (purge). lintian
# checks the built package: no errors, and no warnings but the ones listed below.
#
#   package_test.sh BUILD_DIR
#
# Needs root and dpkg; skips (exit 77) without them, and also when a moltrix package or
# a /usr/bin/moltrix is already there, which this test must not disturb.
set -euo pipefail
build=$1

[ "$(id -u)" -eq 0 ] || { echo "not root: skipped"; exit 77; }
command -v dpkg >/dev/null && command -v cpack >/dev/null || { echo "no dpkg/cpack: skipped"; exit 77; }
command -v lintian >/dev/null || { echo "FAIL: lintian is missing (scripts/deps.sh installs it)"; exit 1; }

# The lintian warnings this package is known to get, each for a reason:
#   no-manual-page: `moltrix --help` and the README are the reference for the flags; a
#     manual page would be a second copy of the usage text to keep in step.
#   initial-upload-closes-no-bugs: the first changelog entry of a package uploaded to
#     Debian should close its ITP bug; this package is not uploaded there.
allowed_warnings=(no-manual-page initial-upload-closes-no-bugs)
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
grep -q '^ Depends:.*ca-certificates' <<<"$info" || fail "ca-certificates is not a dependency"
! grep -q '^ Homepage:' <<<"$info" || fail "a Homepage field names no real home page: $(grep Homepage <<<"$info")"

# lintian: errors fail, and so does any warning not listed above.
lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 || true
grep -q '^E: ' "$tmp/lintian.log" && { cat "$tmp/lintian.log"; fail "lintian reports errors"; }
while read -r tag; do
  printf '%s\n' "${allowed_warnings[@]}" | grep -qx -- "$tag" ||
    { cat "$tmp/lintian.log"; fail "lintian warning not accounted for: $tag"; }
done < <(sed -n 's/^W: moltrix: \([^ ]*\).*/\1/p' "$tmp/lintian.log")
echo "lintian: $(grep -c '^W: ' "$tmp/lintian.log" || true) known warnings, no errors"

dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i"; }
installed=1

for f in /usr/bin/moltrix /usr/lib/systemd/system/moltrix.service \
  /usr/share/doc/moltrix/moltrix.env.example /usr/share/doc/moltrix/web-config.yml.example \
  /usr/share/doc/moltrix/README.md \
  /usr/share/doc/moltrix/metrics.md /usr/share/doc/moltrix/moltrix-alerts.yml \
  /usr/share/doc/moltrix/moltrix-dashboard.json /usr/share/doc/moltrix/copyright \
  /usr/share/doc/moltrix/changelog.Debian.gz; do
  [ -e "$f" ] || fail "not installed: $f"
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  /usr/share/doc/moltrix/copyright || fail "copyright is not in the machine-readable format"
# The changelog's latest entry is the version of this package.
version=$(dpkg-query -W -f='${Version}' moltrix)
zcat /usr/share/doc/moltrix/changelog.Debian.gz | head -n1 | grep -qF "moltrix ($version)" ||
  fail "changelog does not begin with version $version"
getent passwd moltrix >/dev/null || fail "the moltrix account was not created"
[ -d /etc/moltrix ] || fail "/etc/moltrix was not created"

version=$(/usr/bin/moltrix --version 2>&1) || fail "moltrix --version failed: $version"
grep -q '^moltrix, version ' <<<"$version" || fail "unexpected version text: $version"
echo "$version" | head -n1

dpkg --purge moltrix >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log"; fail "dpkg --purge"; }
installed=0
[ ! -e /usr/bin/moltrix ] || fail "/usr/bin/moltrix left behind"
[ ! -e /etc/moltrix ] || fail "/etc/moltrix left behind after purge"
# As the README says: purging keeps the service account.
getent passwd moltrix >/dev/null || fail "purge removed the moltrix account"
echo "installed, ran and removed"
