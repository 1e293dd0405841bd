#!/usr/bin/env bash
# Makes the Wine prefix that every Wine test copies. Run once per test run
# (CTest fixture "wine_template"); the prefix is rebuilt from scratch.
set -euo pipefail
template=$(realpath -m "$1")
rm -rf "$template"
mkdir -p "$(dirname "$template")"
export WINEPREFIX=$template WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wineboot -i >/dev/null 2>&1
wineserver -w
test -f "$template/system.reg"
