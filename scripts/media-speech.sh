#!/usr/bin/env bash
# Makes test speech: raw signed 16-bit little-endian mono at RATE Hz, at least
# SECONDS long, spoken by espeak-ng in several voices and speeds, joined by sox. sox runs
# repeatably (-R): its dither is then the same on every build, so the tests that measure the
# speech get the same samples wherever they run.
# Usage: scripts/media-speech.sh OUT.raw RATE [SECONDS]
set -euo pipefail
out=$1
rate=$2
seconds=${3:-70}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

texts=(
  "The quick brown fox jumps over the lazy dog while the telephone keeps ringing in the hall."
  "Please call me back at your earliest convenience, the number is five five five, one two three four."
  "Seven hundred and forty two packets arrived late, and nine of them were lost on the way."
  "She sells sea shells by the sea shore, and the shells she sells are surely sea shells."
  "Good morning. Your call is important to us. Please hold the line and an agent will answer shortly."
  "Zero one two three four five six seven eight nine, star, pound, hash, and the letter A."
  "Whether the weather is warm or whether the weather is cold, we will weather the weather."
  "A rather long sentence with pauses, commas, questions? And exclamations! Spoken at varying pitch."
)
voices=(en en-us en+f3 en+m3 en-gb en+f2)
speeds=(140 175 210)

i=0
files=()
total=0
while [ "$total" -lt "$seconds" ] && [ "$i" -lt 200 ]; do
  t=${texts[$((i % ${#texts[@]}))]}
  v=${voices[$((i % ${#voices[@]}))]}
  s=${speeds[$((i % ${#speeds[@]}))]}
  p=$(( 30 + (i * 13) % 60 ))
  f="$tmp/part$i.wav"
  espeak-ng -v "$v" -s "$s" -p "$p" -w "$f" "$t"
  files+=("$f")
  d=$(soxi -D "$f")
  total=$(( total + ${d%.*} + 1 ))
  i=$((i + 1))
done
sox -R "${files[@]}" -r "$rate" -c 1 -b 16 -e signed-integer -t raw "$out.tmp" norm -3
mv "$out.tmp" "$out"
