#!/usr/bin/env bash
# Prints how long each asset tool takes on the package's largest inputs, as a
# ratio to reading the same inputs with cat (cp for the generator, which
# writes), median of several runs. Not a test: it prints figures and the goal
# beside each, and exits 0 either way.
#   assettools/bench/tools_bench.sh [HOST_BUILD_DIR] [RUNS]
# Default: build/host (a RelWithDebInfo build of the tools), 7 runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
host=${1:-$root/build/host}
runs=${2:-7}
tools=$host/assettools
assets=$root/YmDMFT_Assets

for t in netdesc/ymdesc weights/ymweights package/networks/ymdense irxml/ymir mpeg/ymmpeg; do
  [ -x "$tools/$t" ] || { echo "tools_bench.sh: $tools/$t is not built (cmake --build --preset host)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The inputs: the dense regression network with its stand-in weights and XML
# pair (the largest of each kind), and the clip.
desc=$assets/A/dense_regression.cfg
clip=$assets/A/clip.mpg
"$tools/weights/ymweights" generate --description "$desc" --seed 112 --out "$work/dense.weights" >/dev/null
"$tools/irxml/ymir" convert --description "$desc" --weights "$work/dense.weights" \
  --xml "$work/dense.xml" --blob "$work/dense.bin" >/dev/null

now() { date +%s%N; }

# Median wall time of $runs runs of a command, in microseconds.
median_us() {
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
    times+=($(( (t1 - t0) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

read_all() { cat "$@" >/dev/null; }
copy_to() { cp "$1" "$work/copy.out"; }

printf '%-22s %12s %12s %8s %6s\n' "tool" "tool (us)" "read (us)" "ratio" "goal"
row() {
  local name=$1 goal=$2 tool_us=$3 base_us=$4
  local ratio
  ratio=$(awk -v t="$tool_us" -v b="$base_us" 'BEGIN { if (b < 1) b = 1; printf "%.1f", t / b }')
  local mark="within"
  awk -v r="$ratio" -v g="$goal" 'BEGIN { exit !(r > g) }' && mark="over"
  printf '%-22s %12s %12s %7sx %5sx  %s\n' "$name" "$tool_us" "$base_us" "$ratio" "$goal" "$mark"
}

row "ymdesc check" 3 \
  "$(median_us "$tools/netdesc/ymdesc" check "$desc")" "$(median_us read_all "$desc")"
row "ymweights check" 2 \
  "$(median_us "$tools/weights/ymweights" check --description "$desc" "$work/dense.weights")" \
  "$(median_us read_all "$desc" "$work/dense.weights")"
row "ymweights generate" 3 \
  "$(median_us "$tools/weights/ymweights" generate --description "$desc" --seed 112 --out "$work/gen.weights")" \
  "$(median_us copy_to "$work/dense.weights")"
# The dense regression network's own stand-in: the generic one, shaped.
row "ymdense generate" 3 \
  "$(median_us "$tools/package/networks/ymdense" generate --description "$desc" --seed 112 --out "$work/shaped.weights")" \
  "$(median_us copy_to "$work/dense.weights")"
row "ymir convert" 3 \
  "$(median_us "$tools/irxml/ymir" convert --description "$desc" --weights "$work/dense.weights" --xml "$work/c.xml" --blob "$work/c.bin")" \
  "$(median_us read_all "$desc" "$work/dense.weights")"
row "ymir check" 3 \
  "$(median_us "$tools/irxml/ymir" check --xml "$work/dense.xml" --blob "$work/dense.bin" --description "$desc" --weights "$work/dense.weights")" \
  "$(median_us read_all "$work/dense.xml" "$work/dense.bin" "$desc" "$work/dense.weights")"
row "ymmpeg check" 2 \
  "$(median_us "$tools/mpeg/ymmpeg" check "$clip")" "$(median_us read_all "$clip")"
