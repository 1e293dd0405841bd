#!/usr/bin/env bash
# ympe on inputs that are no image file: a folder, a device, a 64 GiB sparse
# file and a missing file. Each command must end at once with exit code 1 and
# one line on standard error, under a 4 GiB address-space limit.
#   ympe_hostile_test.sh YMPE LIMIT_KB [SOUND_VARIANT_A_DLL]
# LIMIT_KB is "unlimited" for sanitizer builds, whose shadow memory cannot be
# reserved under a limit.
set -euo pipefail
ympe=$1
limit=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
truncate -s 64G "$work/sparse.dll"
mkdir "$work/folder.dll"

failures=0
expect_one_line_exit_1() {
  local out="$work/out" err="$work/err" rc=0
  ( ulimit -v "$limit"; exec timeout 10 "$ympe" "$@" ) >"$out" 2>"$err" || rc=$?
  local lines
  lines=$(wc -l <"$err")
  if [ "$rc" -ne 1 ] || [ "$lines" -ne 1 ] || [ -s "$out" ]; then
    echo "FAIL: ympe $* -> exit $rc, $lines line(s) on stderr, $(wc -c <"$out") bytes on stdout" >&2
    sed 's/^/  stderr: /' "$err" | head -5 >&2
    failures=$((failures + 1))
  else
    echo "ok: ympe $* -> $(cat "$err")"
  fi
}

for input in "$work/folder.dll" /dev/zero "$work/sparse.dll" "$work/missing.dll"; do
  expect_one_line_exit_1 table "$input"
  expect_one_line_exit_1 check --variant A "$input"
  expect_one_line_exit_1 check --variant B "$input"
done
# The first image may be sound; the other is what breaks.
if [ -n "${3:-}" ]; then
  for input in "$work/folder.dll" /dev/zero "$work/sparse.dll"; do
    expect_one_line_exit_1 check --variant A "$3" --other "$input"
  done
fi
exit $((failures > 0))
