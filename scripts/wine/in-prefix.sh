#!/usr/bin/env bash
# Runs a command in a throw-away copy of the template Wine prefix and stops the
# wineserver it started, whatever the outcome. Usage:
#   in-prefix.sh TEMPLATE COMMAND [ARGS...]
# The command sees WINEPREFIX; its exit code is passed on.
set -uo pipefail
template=$(realpath -m "$1"); shift
if [ ! -f "$template/system.reg" ]; then
  echo "in-prefix.sh: no template prefix at $template" >&2
  exit 2
fi
prefix=$(mktemp -d "${TMPDIR:-/tmp}/ym-wine.XXXXXX")
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1
  rm -rf "$prefix"
}
trap cleanup EXIT
cp -a "$template"/. "$prefix"/
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
"$@"
