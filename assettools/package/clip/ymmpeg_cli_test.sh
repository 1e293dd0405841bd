#!/bin/bash
# The ymmpeg command line: exit 0 with a line on a good clip, non-zero with a
# one-line "file: place: expected ..." message on a broken one.
#
#   ymmpeg_cli_test.sh YMMPEG CLIP.mpg WORKDIR
set -euo pipefail
ymmpeg=$1
clip=$2
work=$3
mkdir -p "$work"

fail() { echo "ymmpeg: $*" >&2; exit 1; }

out=$("$ymmpeg" check "$clip") || fail "check of the clip failed"
[ "$out" = "$clip: ok" ] || fail "expected '$clip: ok', found '$out'"

head -c 690000 "$clip" > "$work/short.mpg"
if err=$("$ymmpeg" check "$work/short.mpg" 2>&1); then fail "a short clip passed the check"; fi
[ "$(wc -l <<<"$err")" = 1 ] || fail "expected one line, found: $err"
[[ $err == "$work/short.mpg: offset 0xa8750 (690000): expected a clip of 690,176 bytes"* ]] || fail "unexpected message: $err"

if err=$("$ymmpeg" dump "$work/short.mpg" 2>&1); then fail "dump of a cut clip succeeded"; fi
[[ $err == "$work/short.mpg: offset "*"expected a packet length within the file"* ]] || fail "unexpected message: $err"

if "$ymmpeg" check "$work/missing.mpg" 2>/dev/null; then fail "a missing file passed the check"; fi

listing=$("$ymmpeg" dump "$clip")
grep -q "^packs: 174, system headers: 1, end code: no$" <<<"$listing" || fail "dump lacks the pack count"
grep -q "^stream 0xE0: 254 packets, 108 with time stamps, lengths 2042 (160) 2030 (92) 2012 (1) 1428 (1)$" <<<"$listing" || fail "dump lacks the video packets"
grep -q "^GOP 26: time code 00:00:10 picture 12" <<<"$listing" || fail "dump lacks the last GOP"
grep -q "^picture start code split across packets: picture [0-9]*, 1 byte(s)" <<<"$listing" || fail "dump lacks the split start code"
[ "$(grep -c '^  picture ' <<<"$listing")" = 314 ] || fail "dump lacks pictures"
[ "$(grep -c '^  frame ' <<<"$listing")" = 437 ] || fail "dump lacks audio frames"

# A failed mux leaves an existing output untouched.
echo keep > "$work/out.mpg"
if "$ymmpeg" mux --video "$work/short.mpg" --audio "$work/short.mpg" --out "$work/out.mpg" 2>/dev/null; then
  fail "mux of a system stream as video succeeded"
fi
[ "$(cat "$work/out.mpg")" = keep ] || fail "a failed mux changed its output"
echo "ymmpeg command line: ok"
