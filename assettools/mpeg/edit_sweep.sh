#!/bin/bash
# Measures the clip checker as a decoder sees the clip: makes COUNT one-byte
# edits at evenly spread positions of the video packets' payloads, and for
# each asks ffmpeg to decode the edited clip and ymmpeg to check it. An edit
# that makes ffmpeg report an error must make the check fail; the figures and
# each such miss are printed, and the exit code is 1 when any edit was missed.
#
#   edit_sweep.sh YMMPEG CLIP.mpg COUNT [WORKDIR] [JOBS]
#
# WORKDIR keeps the payload list and one result line per edit ("index offset
# mask ffmpeg-error ymmpeg-rejects message"); without it a temporary folder
# is used and removed.
set -euo pipefail

if [ "${1:-}" = --one ]; then
  # One edit: --one YMMPEG CLIP WORKDIR INDEX OFFSET MASK; prints
  # "INDEX OFFSET MASK FFMPEG_ERROR YMMPEG_REJECTS MESSAGE".
  ymmpeg=$2 clip=$3 work=$4 index=$5 offset=$6 mask=$7
  edited="$work/edit-$index.mpg"
  cp "$clip" "$edited"
  old=$(od -An -tu1 -j "$offset" -N1 "$clip" | tr -d ' ')
  printf "\\$(printf '%03o' $((old ^ mask)))" | dd of="$edited" bs=1 seek="$offset" conv=notrunc status=none
  ffmpegError=0
  errors=$(ffmpeg -nostdin -v error -i "$edited" -f null - 2>&1) || ffmpegError=1
  [ -z "$errors" ] || ffmpegError=1
  rejects=0
  message=$("$ymmpeg" check "$edited" 2>&1) || rejects=1
  rm -f "$edited"
  echo "$index $offset $mask $ffmpegError $rejects ${message//$'\n'/ }"
  exit 0
fi

ymmpeg=$(realpath "$1")
clip=$(realpath "$2")
count=$3
if [ -n "${4:-}" ]; then
  work=$4
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
jobs=${5:-4}
mkdir -p "$work"
work=$(realpath "$work")
self=$(realpath "$0")

# Video payloads from the listing: a packet of length L whose payload is P
# bytes ends L + 6 bytes behind its start, which follows the pack header
# (12 bytes) of a unit that opens a pack and the system header (18) of unit 1.
"$ymmpeg" dump "$clip" | awk '
  /^pack [0-9]+ at / { packUnit = $6 + 0 }
  /^  unit [0-9]+ packet 0xE0 / {
    unit = $2 + 0; length_ = $6 + 0; payload = $8 + 0
    start = (unit - 1) * 2048 + (unit == packUnit ? 12 : 0) + (unit == 1 ? 18 : 0)
    print start + 6 + length_ - payload, payload
  }' > "$work/payloads"
total=$(awk '{ sum += $2 } END { print sum }' "$work/payloads")
[ "${total:-0}" -gt 0 ] || { echo "edit_sweep: no video payload found in $clip" >&2; exit 1; }

# Edit k lies at payload byte (2k + 1) * total / (2 * count), with an XOR mask
# from a fixed cycle of single bits and patterns.
masks=(1 128 16 255 4 64 2 32 8 170)
for ((k = 0; k < count; ++k)); do
  target=$(((2 * k + 1) * total / (2 * count)))
  echo "$k $target ${masks[k % ${#masks[@]}]}"
done | awk -v payloads="$work/payloads" '
  BEGIN { while ((getline line < payloads) > 0) { split(line, f, " "); n++; at[n] = f[1]; size[n] = f[2] } }
  { target = $2; for (i = 1; i <= n; i++) { if (target < size[i]) { print $1, at[i] + target, $3; break } target -= size[i] } }
' | xargs -P "$jobs" -n 3 "$self" --one "$ymmpeg" "$clip" "$work" | sort -n > "$work/results"

tried=$(wc -l < "$work/results")
errors=$(awk '$4 == 1' "$work/results" | wc -l)
missed=$(awk '$4 == 1 && $5 == 0' "$work/results" | wc -l)
stricter=$(awk '$4 == 0 && $5 == 1' "$work/results" | wc -l)
awk '$4 == 1 && $5 == 0 { printf "missed: offset %d, XOR 0x%02X\n", $2, $3 }' "$work/results"
echo "edits tried: $tried, ffmpeg errors: $errors, missed by ymmpeg: $missed, rejected by ymmpeg alone: $stricter"
[ "$tried" = "$count" ] || { echo "edit_sweep: $count edits planned, $tried run" >&2; exit 1; }
[ "$missed" = 0 ]
