#!/usr/bin/env bash
# The hidden outputs as a shell sees them: the bash completion script is sourced and its
# completion function run, the zsh script is syntax-checked, the man page is rendered.
set -euo pipefail
demo="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }

# bash: source the script, complete "--coll" and "--log" as the shell would.
script="$("$demo" --completion-script-bash)"
source <(printf '%s\n' "$script")
fn=$(complete -p "$(basename "$demo")" | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[ -n "$fn" ] || fail "no completion function registered: $(complete -p)"

COMP_WORDS=("$demo" --coll); COMP_CWORD=1; COMPREPLY=()
"$fn"
[ "${#COMPREPLY[@]}" -eq 12 ] || fail "expected 12 candidates, got: ${COMPREPLY[*]}"
for c in "${COMPREPLY[@]}"; do
  case "$c" in --collect.*) ;; *) fail "unexpected candidate $c" ;; esac
done

COMP_WORDS=("$demo" --log.level debug --vers); COMP_CWORD=3; COMPREPLY=()
"$fn"
[ "${COMPREPLY[*]}" = "--version" ] || fail "got '${COMPREPLY[*]}' for --vers"

# zsh: syntax check when zsh is there.
if command -v zsh >/dev/null 2>&1; then
  "$demo" --completion-script-zsh | zsh -n || fail "zsh script does not parse"
fi

# man: render the page; groff warnings count as failures.
page="$(mktemp)"
trap 'rm -f "$page"' EXIT
"$demo" --help-man > "$page"
if command -v groff >/dev/null 2>&1; then
  warnings="$(groff -man -ww -z "$page" 2>&1)"
  [ -z "$warnings" ] || fail "groff warnings: $warnings"
fi
if command -v man >/dev/null 2>&1; then
  text="$(MANWIDTH=80 MANPAGER=cat man -l "$page" 2>/dev/null | col -b 2>/dev/null || true)"
  grep -q -- '--web.listen-address=":9460"' <<<"$text" || fail "man page lacks the listen flag: $text"
  grep -q -- 'Show application version.' <<<"$text" || fail "man page lacks help texts"
fi
echo OK
