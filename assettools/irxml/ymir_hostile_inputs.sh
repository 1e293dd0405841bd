#!/bin/bash
# ymir on inputs that are no files to read: a folder, a device that never
# ends and a 64 GiB sparse file, in the place of each of its inputs in turn.
# Under a 4 GiB address-space limit each run must end at once with exit
# code 1 and one line on standard error.
#   ymir_hostile_inputs.sh YMIR YMWEIGHTS TESTDATA WORK [LIMIT_KB|unlimited]
set -u
ymir=$1 ymweights=$2 testdata=$3 work=$4 limit=${5:-4194304}
rm -rf "$work" && mkdir -p "$work/folder" || exit 1
cfg=$testdata/tiny_dense.cfg
"$ymweights" generate --description "$cfg" --seed 1 --out "$work/w.weights" >/dev/null || exit 1
"$ymir" convert --description "$cfg" --weights "$work/w.weights" --xml "$work/n.xml" --blob "$work/n.bin" >/dev/null || exit 1
truncate -s 64G "$work/sparse" || exit 1

failures=0
# run NAME ARGS...: expects exit 1 and exactly one line on standard error.
run() {
  local name=$1
  shift
  (ulimit -v "$limit" && exec timeout 20 "$@") >"$work/out" 2>"$work/err"
  local rc=$? lines
  lines=$(wc -l <"$work/err")
  if [ "$rc" -ne 1 ] || [ "$lines" -ne 1 ]; then
    echo "FAIL $name: exit $rc, $lines line(s) on standard error:"
    head -c 600 "$work/err"
    failures=$((failures + 1))
  fi
}

for bad in "$work/folder" /dev/zero "$work/sparse"; do
  kind=$(basename "$bad")
  run "convert --description $kind" "$ymir" convert --description "$bad" --weights "$work/w.weights" \
    --xml "$work/o.xml" --blob "$work/o.bin"
  run "convert --weights $kind" "$ymir" convert --description "$cfg" --weights "$bad" \
    --xml "$work/o.xml" --blob "$work/o.bin"
  run "check --xml $kind" "$ymir" check --xml "$bad" --blob "$work/n.bin" --description "$cfg" --weights "$work/w.weights"
  run "check --blob $kind" "$ymir" check --xml "$work/n.xml" --blob "$bad" --description "$cfg" --weights "$work/w.weights"
  run "check --description $kind" "$ymir" check --xml "$work/n.xml" --blob "$work/n.bin" --description "$bad" \
    --weights "$work/w.weights"
  run "check --weights $kind" "$ymir" check --xml "$work/n.xml" --blob "$work/n.bin" --description "$cfg" \
    --weights "$bad"
done
rm -f "$work/sparse"
[ "$failures" -eq 0 ] || { echo "$failures hostile input(s) not refused as one line and exit 1"; exit 1; }
echo "every hostile input refused"
