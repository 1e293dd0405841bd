#!/usr/bin/env bash
# Prints how long the asset library images take to build from clean and to
# check, next to the time it takes to read all their bytes once.
#   bench/bench.sh [HOST_BUILD_DIR] [WINDOWS_BUILD_DIR]
# Defaults: build/host and build/windows (both configured, host tools built).
# Not a test: it only prints figures. The check should stay within a few
# times the read.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
host=${1:-$root/build/host}
win=${2:-$root/build/windows}
ympe=$host/assettools/pe/ympe
out=$win/YmDMFT_Assets
runs=3

[ -x "$ympe" ] || { echo "bench.sh: $ympe not built (cmake --build --preset host)" >&2; exit 1; }
[ -f "$win/build.ninja" ] || { echo "bench.sh: $win is not a configured build (cmake --preset windows)" >&2; exit 1; }

now() { date +%s%N; }
ms() { echo $(( ($2 - $1) / 1000000 )); }

# Fastest of $runs runs of a command, in milliseconds.
best_of() {
  local best=
  for _ in $(seq $runs); do
    local t0 t1 t
    t0=$(now); "$@" >/dev/null; t1=$(now); t=$(ms "$t0" "$t1")
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

variants=()
for v in A B; do
  if cmake --build "$win" --target "YmDMFT_Assets_$v" >/dev/null 2>&1; then variants+=("$v"); fi
done
[ ${#variants[@]} -gt 0 ] || { echo "bench.sh: no variant builds yet (asset files missing?)" >&2; exit 1; }
targets=()
for v in "${variants[@]}"; do targets+=("YmDMFT_Assets_$v"); done

# From clean: the generated blobs, the check stamps, the objects and images.
build_clean() {
  rm -rf "$out/generated" "$out/checked" "$out/obj" "$out/A" "$out/B"
  cmake --build "$win" --target "${targets[@]}"
}
build_ms=$(best_of build_clean)

dlls=()
for v in "${variants[@]}"; do dlls+=("$out/$v/YmDMFT_Assets.dll"); done
bytes=$(cat "${dlls[@]}" | wc -c)
cat_ms=$(best_of cat "${dlls[@]}")
check_all() { for v in "${variants[@]}"; do "$ympe" check --variant "$v" "$out/$v/YmDMFT_Assets.dll"; done; }
check_ms=$(best_of check_all)
table_all() { for v in "${variants[@]}"; do "$ympe" table "$out/$v/YmDMFT_Assets.dll"; done; }
table_ms=$(best_of table_all)

echo "asset library images: variants ${variants[*]}, $bytes bytes in all (best of $runs runs)"
printf '  %-40s %8s ms\n' "build from clean (generate, check, link)" "$build_ms"
printf '  %-40s %8s ms\n' "ympe check" "$check_ms"
printf '  %-40s %8s ms\n' "ympe table" "$table_ms"
printf '  %-40s %8s ms\n' "cat to /dev/null" "$cat_ms"
if [ "$cat_ms" -gt 0 ]; then
  echo "  check / read: $(awk -v c="$check_ms" -v r="$cat_ms" 'BEGIN { printf "%.1f", c / r }')x"
else
  echo "  check / read: read under 1 ms"
fi
