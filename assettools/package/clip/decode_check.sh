#!/bin/bash
# Independent check of the clip: ffprobe and ffmpeg decode it without an
# error and see 314 pictures of 640 x 360 at 30 per second from 48,000 ticks,
# and 437 audio frames of 48 kHz stereo from 47,098 ticks.
#
#   decode_check.sh CLIP.mpg
set -euo pipefail
clip=$1

fail() { echo "$clip: $*" >&2; exit 1; }

errors=$(ffmpeg -nostdin -v error -i "$clip" -f null - 2>&1) || fail "ffmpeg failed to decode: $errors"
[ -z "$errors" ] || fail "ffmpeg reported: $errors"

video=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames,start_pts -of csv=p=0 "$clip")
[ "$video" = "mpeg1video,640,360,30/1,48000,314" ] || fail "expected video mpeg1video,640,360,30/1,48000,314, found $video"

audio=$(ffprobe -v error -count_frames -select_streams a:0 \
  -show_entries stream=codec_name,sample_rate,channels,nb_read_frames,start_pts -of csv=p=0 "$clip")
[ "$audio" = "mp2,48000,2,47098,437" ] || fail "expected audio mp2,48000,2,47098,437, found $audio"

# Presentation times of the pictures: 48,000 + 3,000 n, the last at 987,000.
# Pictures whose packet carries no time stamp get theirs from the decoder, and
# those that do must carry exactly that time.
expected_video=$(seq 48000 3000 987000)
video_times=$(ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp,pts -of csv=p=0 "$clip" |
  grep -v "^$")
best=$(cut -d, -f2 <<<"$video_times")
[ "$best" = "$expected_video" ] || fail "expected picture times 48000, 51000, ... 987000"
carried=$(paste -d, <(cut -d, -f1 <<<"$video_times") <(echo "$expected_video") | awk -F, '$1 != "N/A" && $1 != $2')
[ -z "$carried" ] || fail "expected carried picture times to match, found (carried,expected) $carried"

# Audio frames at 47,098 + 2,160 k, the last at 988,858.
audio_pts=$(ffprobe -v error -select_streams a:0 -show_entries frame=pts -of csv=p=0 "$clip" | cut -d, -f1 | grep -v "^$")
expected_audio=$(seq 47098 2160 988858)
[ "$audio_pts" = "$expected_audio" ] || fail "expected audio frame times 47098, 49258, ... 988858"

echo "$clip: decoded, 314 pictures and 437 audio frames at the expected times"
