#!/bin/bash
# Remakes variant A's clip: renders the pictures and the sound with ffmpeg's
# sources, encodes them (MPEG-1 video, Layer II audio) and multiplexes them
# with ymmpeg. The same inputs give the same bytes on every run.
#
#   make_clip.sh YMMPEG OUT.mpg [WORKDIR]
#
# The encodings are kept in WORKDIR when it is given, for a look at them.
set -euo pipefail

ymmpeg=$1
out=$2
if [ $# -ge 3 ]; then
  work=$3
  mkdir -p "$work"
else
  # A folder of our own, removed however the script ends.
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# Picture: a fractal landscape with a small fractal tile gliding over it; at
# the last seconds the view cuts to a closer, more detailed region of the set,
# and at the eighth GOP the tile jumps 6 pixels ahead.
# The blur, the tile's size, the cut and the quantiser (8) set the coded sizes:
# I pictures of about 9.4 to 22.8 kB, P pictures of about 140 to 22,500 bytes
# (the one after the cut), some 499 kB in all. The muxer's zero stuffing
# brings them to the clip's size range and fills the video packets; a
# busier picture would not fit, a calmer one would need more stuffing.
# Scene-change detection stays off so that every GOP keeps its 12 pictures.
cut=274
jump=90
video_graph="
mandelbrot=s=640x360:r=30:start_scale=2.0:end_scale=2.0:inner=mincol,trim=end_frame=1,loop=-1:1,setpts=N/30/TB,boxblur=6[wide];
mandelbrot=s=640x360:r=30:start_x=-0.745:start_y=0.11:start_scale=0.085:end_scale=0.085:inner=mincol,trim=end_frame=1,loop=-1:1,setpts=N/30/TB[close];
[wide][close]overlay=enable='gte(n,$cut)':shortest=0[scene];
mandelbrot=s=128x80:r=30:start_x=-0.75:start_y=0.1:start_scale=0.8:end_scale=0.8:inner=mincol,trim=end_frame=1,loop=-1:1,setpts=N/30/TB[tile];
[scene][tile]overlay=x='40+4*(100-abs(mod(n\,200)-100))+6*gte(n,$jump)':y='120+60*sin(n/20)':shortest=0,trim=end_frame=314"

# Sound: a plucked pentatonic figure, four notes a second, each fading out
# before the next, a fourth apart in the two channels, over a soft bass;
# 437 frames of 1,152 samples exactly. The levels and pitches are chosen so
# that the encoder leaves at most 20 unused bits in every frame.
note='if(eq(k,0),0,if(eq(k,1),2,if(eq(k,2),4,if(eq(k,3),7,if(eq(k,4),9,if(eq(k,5),12,if(eq(k,6),9,7)))))))'
envelope='min(1,mod(t,0.25)*200)*exp(-6*mod(t,0.25))*(1-4*mod(t,0.25))'
left="0.235*sin(2*PI*311*pow(2,(${note//k/mod(floor(t*4),8)})/12)*t)*${envelope}+0.045*sin(2*PI*110*t)"
right="0.235*sin(2*PI*311*4/3*pow(2,(${note//k/mod(floor(t*4)+3,8)})/12)*t)*${envelope}+0.045*sin(2*PI*110*t)"

encode_video() {  # motion search range (half pels), output
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$video_graph" \
    -threads 1 -c:v mpeg1video -q:v 8 -g 12 -bf 0 -slices 5 -me_range "$1" -sc_threshold 1000000000 \
    -flags:v +bitexact -f mpeg1video "$2"
}

# Two encodings that differ only in the motion search: the narrow one keeps
# every forward f code at 1; the wide one codes the jump with f code 2 and
# gives the GOP that holds it.
encode_video 14 "$work/narrow.m1v"
encode_video 30 "$work/wide.m1v"
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
  -i "aevalsrc=exprs='$left|$right':s=48000:d=10.488" \
  -c:a mp2 -b:a 128k -ar 48000 -ac 2 -flags:a +bitexact -f mp2 "$work/sound.mp2"

"$ymmpeg" mux --video "$work/narrow.m1v" --gop-from "$work/wide.m1v" --gop $((jump / 12)) \
  --audio "$work/sound.mp2" --out "$out"
