#!/bin/sh
# Renders the example pieces into sound files and prints their names.
set -e
build=${1:-build}
here=$(dirname "$0")
for piece in sine textures echoes hall; do
  out="$build/$piece.wav"
  "$build/orvane" -orc "$here/$piece.saol" -sco "$here/$piece.sasl" -out "$out" >/dev/null 2>&1
  echo "$out"
done
