#!/bin/sh
# Builds the two programs and renders the example pieces into sound files, printing each file's name
# and its PEAK report. The build shows its progress on one line (the libraries and programs as they
# are finished); its whole log is kept, and shown when it fails.
set -e
build=${1:-build}
jobs=${2:-2}
here=$(dirname "$0")
log="$build/demo-build.log"
mkdir -p "$build"
echo "Building orvane and encoder in $build/ (log: $log)"
printf 'Built:'
{ cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=Release &&
  cmake --build "$build" -j "$jobs" --target orvane encoder -- --no-print-directory
  echo $? > "$build/demo-build.status"; } 2>&1 |
  tee "$log" |
  awk '/Built target / { t = $0; sub(/.*Built target /, "", t); if (!seen[t]++) { printf " %s", t; fflush() } }'
echo
if [ "$(cat "$build/demo-build.status" 2>/dev/null)" != 0 ]; then
  cat "$log"
  echo "The build failed; its log is above and in $log."
  exit 1
fi
for piece in sine textures echoes hall; do
  out="$build/$piece.wav"
  echo
  echo "$out"
  # The PEAK report is on standard error; the compiler's notes go to a log, shown when a render fails.
  if ! "$build/orvane" -q -orc "$here/$piece.saol" -sco "$here/$piece.sasl" -out "$out" \
       > "$build/$piece.log" 2> "$build/$piece.peak"; then
    cat "$build/$piece.log" "$build/$piece.peak"
    exit 1
  fi
  sed '/^$/d' "$build/$piece.peak"
done
