#!/bin/bash
# ymmpeg check and dump on inputs that are no clip: a folder, a device, a
# 64 GiB sparse file, an empty file and a cut clip. Each gives one line naming
# the file and exit code 1, under a 4 GiB address-space limit; a run that
# hangs ends at the timeout with another exit code.
#
#   ymmpeg_hostile_test.sh YMMPEG CLIP.mpg WORKDIR [LIMIT_KIB]
#
# LIMIT_KIB is "unlimited" for a sanitizer build, whose shadow memory needs
# terabytes of address space.
set -euo pipefail
ymmpeg=$1
clip=$2
work=$3
limit=${4:-4194304}
rm -rf "$work"
mkdir -p "$work/folder"
trap 'rm -f "$work/sparse.mpg"' EXIT

fail() { echo "ymmpeg: $*" >&2; exit 1; }

truncate -s 64G "$work/sparse.mpg"
: > "$work/empty.mpg"
head -c 300000 "$clip" > "$work/cut.mpg"

ulimit -v "$limit"
for input in "$work/folder" /dev/zero "$work/sparse.mpg" "$work/empty.mpg" "$work/cut.mpg"; do
  for command in check dump; do
    status=0
    out=$(timeout 20 "$ymmpeg" "$command" "$input" 2>&1 >/dev/null) || status=$?
    [ "$status" = 1 ] || fail "$command $input: expected exit 1, found $status: $out"
    [ "$(wc -l <<<"$out")" = 1 ] || fail "$command $input: expected one line, found: $out"
    [[ $out == "$input: "* ]] || fail "$command $input: expected a line naming the file, found: $out"
    echo "$command $input: $out"
  done
done
echo "ymmpeg hostile inputs: ok"
