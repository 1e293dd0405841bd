#!/bin/bash
# Prints how long `ymmpeg check` takes on a clip against `cat` of the same
# clip: the median wall-clock time of RUNS runs of each, run in turn, and
# their ratio (the goal is at most 2).
#
#   check_speed.sh YMMPEG CLIP.mpg [RUNS]
set -euo pipefail
ymmpeg=$1
clip=$2
runs=${3:-21}

"$ymmpeg" check "$clip" > /dev/null

# Microseconds one command takes.
elapsed() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > "${TMPDIR:-/tmp}/check_speed.$$"
for ((i = 0; i < runs; ++i)); do
  echo "$(elapsed cat "$clip") $(elapsed "$ymmpeg" check "$clip")" >> "${TMPDIR:-/tmp}/check_speed.$$"
done
cat_us=$(cut -d' ' -f1 "${TMPDIR:-/tmp}/check_speed.$$" | median)
check_us=$(cut -d' ' -f2 "${TMPDIR:-/tmp}/check_speed.$$" | median)
rm -f "${TMPDIR:-/tmp}/check_speed.$$"
awk -v c="$cat_us" -v k="$check_us" -v n="$runs" \
  'BEGIN { printf "cat %.1f ms, ymmpeg check %.1f ms (median of %d): %.2fx\n", c / 1000, k / 1000, n, k / c }'
