#!/bin/sh
# Renders the example orchestra and score into a sound file and prints its name.
set -e
build=${1:-build}
here=$(dirname "$0")
out="$build/demo.wav"
"$build/orvane" -orc "$here/sine.saol" -sco "$here/sine.sasl" -out "$out" >/dev/null
echo "$out"
