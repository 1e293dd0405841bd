#!/bin/sh
# Prints how long ymweights takes against reading or copying the same bytes:
# `check` against `cat` of the description and the blob, `generate` against
# `cp` of a blob of the same size. Runs interleave so that load on the machine
# falls on both alike; each figure is the median of the runs. A benchmark,
# not a test: it prints figures and judges nothing.
# Usage: speed_bench.sh YMWEIGHTS DESCRIPTION.cfg SEED WORKDIR [RUNS]
set -eu

ymweights=$1
description=$2
seed=$3
work=$4
runs=${5:-15}

mkdir -p "$work"
blob="$work/bench.weights"
"$ymweights" generate --description "$description" --seed "$seed" --out "$blob"

now() { date +%s%N; }
# Runs the command once and appends its time in microseconds to a file.
timed() {
  file=$1
  shift
  start=$(now)
  "$@" > /dev/null
  end=$(now)
  echo $(((end - start) / 1000)) >> "$file"
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

rm -f "$work"/*.times
i=0
while [ "$i" -lt "$runs" ]; do
  timed "$work/cat.times" cat "$description" "$blob"
  timed "$work/check.times" "$ymweights" check --description "$description" "$blob"
  timed "$work/cp.times" cp "$blob" "$work/copy.weights"
  timed "$work/generate.times" "$ymweights" generate --description "$description" --seed "$seed" --out "$work/out.weights"
  i=$((i + 1))
done
cmp "$blob" "$work/out.weights"

cat_us=$(median "$work/cat.times")
check_us=$(median "$work/check.times")
cp_us=$(median "$work/cp.times")
generate_us=$(median "$work/generate.times")
echo "blob: $(wc -c < "$blob") bytes, $runs runs, medians in microseconds"
awk -v a="$check_us" -v b="$cat_us" 'BEGIN { printf "ymweights check     %8d   cat %8d   ratio %.2f (goal 2)\n", a, b, a / b }'
awk -v a="$generate_us" -v b="$cp_us" 'BEGIN { printf "ymweights generate  %8d   cp  %8d   ratio %.2f (goal 3)\n", a, b, a / b }'
rm -f "$blob" "$work/copy.weights" "$work/out.weights" "$work"/*.times
