#!/usr/bin/env bash
# Cases of in-prefix.sh: the exit code of the command is passed on, the copy of
# the prefix is removed on every way out, and a failing step of its own stops
# it before the command runs. Usage: in-prefix-test.sh IN_PREFIX TEMPLATE
set -euo pipefail
in_prefix=$1
template=$(realpath -m "$2")

work=$(mktemp -d "${TMPDIR:-/tmp}/ym-in-prefix-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A folder of its own for the copies, so that a leftover one shows (Wine
# keeps its server sockets there too, under other names).
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
copies() { find "$TMPDIR" -maxdepth 1 -name 'ym-wine.*'; }

fail() { echo "FAIL: $*" >&2; exit 1; }

# run EXPECTED_CODE COMMAND...: in-prefix.sh with the template ends with
# EXPECTED_CODE and leaves no copy behind.
run() {
  local expected=$1 code=0; shift
  "$in_prefix" "$template" "$@" || code=$?
  [ "$code" -eq "$expected" ] || fail "$*: exit code $code, expected $expected"
  [ -z "$(copies)" ] || fail "$*: left behind: $(copies)"
}

# The command sees a copy of the template, not the template itself.
seen=$work/prefix-seen
run 0 bash -c 'cmp -s "$WINEPREFIX/system.reg" "$1/system.reg" && printf %s "$WINEPREFIX" > "$2"' _ "$template" "$seen"
[ -s "$seen" ] || fail "the command did not see the copy"
[ "$(cat "$seen")" != "$template" ] || fail "the command ran in the template itself"
[ ! -e "$(cat "$seen")" ] || fail "the copy $(cat "$seen") is still there"

# Codes of the command, one of them from a Windows program, are passed on.
run 7 bash -c 'exit 7'
run 3 wine cmd /c exit 3

# Stopped from outside, it still removes the copy.
code=0
setsid "$in_prefix" "$template" sleep 60 &
pid=$!
for _ in $(seq 100); do
  [ -n "$(copies)" ] && break
  sleep 0.1
done
sleep 0.5
kill -TERM -- "-$pid"
wait "$pid" || code=$?
[ "$code" -eq 143 ] || fail "stopped by TERM: exit code $code, expected 143"
[ -z "$(copies)" ] || fail "stopped by TERM: left behind: $(copies)"

# Its own failures stop it before the command runs.
marker=$work/ran
code=0
"$in_prefix" "$work/no-template" touch "$marker" 2>/dev/null || code=$?
[ "$code" -eq 2 ] && [ ! -e "$marker" ] || fail "no template: exit code $code, or the command ran"
code=0
TMPDIR=$work/no-such-folder "$in_prefix" "$template" touch "$marker" 2>/dev/null || code=$?
[ "$code" -ne 0 ] && [ ! -e "$marker" ] || fail "no copy could be made: exit code $code, or the command ran"

echo "PASS"
