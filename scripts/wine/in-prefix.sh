#!/usr/bin/env bash
# Runs a command in a throw-away copy of the template Wine prefix and stops the
# wineserver it started, whatever the outcome. Usage:
#   in-prefix.sh TEMPLATE COMMAND [ARGS...]
# The command sees WINEPREFIX; its exit code is passed on. A failure of this
# script's own steps ends it at once with that step's code (set -e); the copy
# is removed on every way out.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: in-prefix.sh TEMPLATE COMMAND [ARGS...]" >&2
  exit 2
fi
template=$(realpath -m "$1"); shift
if [ ! -f "$template/system.reg" ]; then
  echo "in-prefix.sh: no template prefix at $template" >&2
  exit 2
fi

prefix=
# Keeps the exit status it was entered with: a wineserver that is already gone
# must not turn a pass into a failure, nor a failure into another code.
cleanup() {
  local status=$?
  if [ -n "$prefix" ]; then
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true
    rm -rf "$prefix" || true
  fi
  exit "$status"
}
# Bash runs this trap on exit by INT and TERM as well.
trap cleanup EXIT

prefix=$(mktemp -d "${TMPDIR:-/tmp}/ym-wine.XXXXXX")
cp -a "$template"/. "$prefix"/
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
status=0
"$@" || status=$?
exit "$status"
