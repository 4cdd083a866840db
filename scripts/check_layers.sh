#!/usr/bin/env bash
# Checks that every module includes only the modules below it (docs/architecture.md):
# each folder below may include only the project headers of the modules listed beside it
# (system and library headers are not checked). Prints every offending line and exits 1
# on any.
#
#   src/base        base
#   src/log         base, log
#   src/cli         base, cli
#   src/metrics     base, metrics
#   src/hdb         base, hdb
#   src/collector   base, log, metrics, hdb, collector, config.h
#   src/http        base, log, metrics, http
#   src/webcfg      base, log, http, webcfg
#   src/startup     base, log, startup, buildinfo, config.h
#   tools/hdbsim    base, hdb, and its own headers (included without a folder)
#   tools/hdbfault  base, hdb, and its own headers
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [src/base]="base"
  [src/log]="base log"
  [src/cli]="base cli"
  [src/metrics]="base metrics"
  [src/hdb]="base hdb"
  [src/collector]="base log metrics hdb collector config.h"
  [src/http]="base log metrics http"
  [src/webcfg]="base log http webcfg"
  [src/startup]="base log startup buildinfo config.h"
  [tools/hdbsim]="base hdb"
  [tools/hdbfault]="base hdb"
)

status=0
for dir in "${!allowed[@]}"; do
  # Project headers are included with quotes; a folder-less one is the folder's own only
  # in tools/ (the src modules name their folder, so "config.h" there is src/config.h).
  while IFS= read -r hit; do
    header=$(sed -E 's/^[^"]*"([^"]+)".*$/\1/' <<<"$hit")
    module=${header%%/*}
    if [[ "$header" != */* ]]; then
      [[ "$dir" == tools/* && -e "$dir/$header" ]] && continue
      module="$header"
    fi
    if [[ " ${allowed[$dir]} " != *" $module "* ]]; then
      echo "layering: $hit (the $dir module may include only: ${allowed[$dir]})"
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" \
             --include='*.h' --include='*.cc' --include='*.cpp' || true)
done
[ "$status" -eq 0 ] && echo "layering: every module includes only the modules below it"
exit "$status"
