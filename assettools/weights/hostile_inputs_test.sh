#!/bin/sh
# Runs ymdesc and ymweights on inputs meant to crash, hang or exhaust them: a
# folder, a device, sparse giants and a short description asking for a 64 GiB
# blob. Each run must end at once with exit code 1 and exactly one line.
# Usage: hostile_inputs_test.sh YMDESC YMWEIGHTS GOOD.cfg GIANT.cfg WORKDIR KIB|unlimited
# KIB is the address-space limit (ulimit -v); "unlimited" where a sanitizer's
# shadow memory needs more than any such limit.
set -eu

ymdesc=$1
ymweights=$2
good=$3
giant=$4
work=$5
limit=$6

rm -rf "$work"
mkdir -p "$work/folder"
sparse="$work/sparse_64g.weights"
truncate -s 64G "$sparse"
# A sparse blob of exactly the size the giant description calls for.
described="$work/described.weights"
truncate -s 68719476756 "$described"
out="$work/out.weights"

failures=0
expect_one_line() {
  name=$1
  shift
  set +e
  output=$(ulimit -v "$limit" && "$@" 2>&1)
  code=$?
  set -e
  lines=$(printf '%s\n' "$output" | wc -l)
  if [ "$code" -ne 1 ] || [ "$lines" -ne 1 ] || [ -z "$output" ]; then
    echo "FAIL $name: exit $code, $lines lines:"
    printf '%s\n' "$output" | head -n 5
    failures=$((failures + 1))
  else
    echo "ok   $name: $output"
  fi
}

expect_one_line "ymdesc check of a folder" "$ymdesc" check "$work/folder"
expect_one_line "ymdesc table of a folder" "$ymdesc" table "$work/folder"
expect_one_line "ymdesc check of /dev/zero" "$ymdesc" check /dev/zero
expect_one_line "ymdesc check of a 64 GiB sparse file" "$ymdesc" check "$sparse"
expect_one_line "ymweights check, description a folder" "$ymweights" check --description "$work/folder" "$described"
expect_one_line "ymweights check, blob a folder" "$ymweights" check --description "$good" "$work/folder"
expect_one_line "ymweights check, blob /dev/zero" "$ymweights" check --description "$good" /dev/zero
expect_one_line "ymweights check, blob a 64 GiB sparse file" "$ymweights" check --description "$good" "$sparse"
expect_one_line "ymweights check, 64 GiB blob of its description" "$ymweights" check --description "$giant" "$described"
expect_one_line "ymweights blocks, description /dev/zero" "$ymweights" blocks --description /dev/zero
expect_one_line "ymweights generate of a 64 GiB blob" "$ymweights" generate --description "$giant" --seed 1 --out "$out"
expect_one_line "ymweights generate into a folder" "$ymweights" generate --description "$good" --seed 1 --out "$work/folder"
if [ -e "$out" ]; then
  echo "FAIL the refused generation left $out behind"
  failures=$((failures + 1))
fi

rm -rf "$work"
if [ "$failures" -ne 0 ]; then
  echo "$failures hostile input(s) not refused in one line"
  exit 1
fi
echo "every hostile input refused in one line"
