#!/usr/bin/env bash
# Installs the Debian packages moltrix needs. The two package sets are written here and
# nowhere else:
#
#   bash scripts/deps.sh            everything the test suite needs: building, testing,
#                                   sanitizers, fuzzing, benchmarks, packaging, the peers
#   bash scripts/deps.sh --demo     only what building and running moltrix and hdbsim
#                                   needs (what scripts/demo.sh installs)
#   bash scripts/deps.sh --list [--demo]   prints the set, one package a line
#
# Idempotent: packages already present are not touched, and the package lists are
# refreshed at most once per run, only when something is missing.
set -euo pipefail

# Compiler, build tool and the libraries moltrix and hdbsim link; curl for the demo's
# readiness check, ca-certificates for TLS to the database.
demo_packages=(
  g++ make cmake pkg-config ca-certificates curl
  libboost-dev libssl-dev zlib1g-dev libzstd-dev
  libprotobuf-dev protobuf-compiler
  nlohmann-json3-dev libyaml-cpp-dev libdeflate-dev libcrypt-dev
)

# On top of those, for the test suite: test and benchmark frameworks, clang for the fuzz
# targets, the real Prometheus and HANA client peers, the packaging tools the package
# test drives (dpkg-shlibdeps needs file; lintian checks the built package), and
# systemd-analyze for the unit check (containers come without systemd).
suite_packages=(
  build-essential git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev
  prometheus jq apache2-utils
  golang-go golang-github-sap-go-hdb-dev
  nodejs npm
  file dpkg-dev lintian systemd
)

mode=suite list=0
for arg in "$@"; do
  case $arg in
    --demo) mode=demo ;;
    --list) list=1 ;;
    *) echo "usage: deps.sh [--demo] [--list]" >&2; exit 2 ;;
  esac
done

packages=("${demo_packages[@]}")
if [ "$mode" = suite ]; then packages+=("${suite_packages[@]}"); fi
if [ "$list" = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # A node and npm installed outside Debian's packages serve the peer test as well.
    case $p in nodejs | npm) command -v "${p%js}" >/dev/null 2>&1 && continue ;; esac
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 ||
      { echo "deps.sh: missing packages (${missing[*]}); run it as root, or install sudo" >&2; exit 1; }
    SUDO="sudo"
  fi
  echo "installing: ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
fi
