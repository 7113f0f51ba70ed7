#!/bin/sh
# Builds the page into build-web/site: the renderer's WebAssembly module (Debian's emscripten, in
# build-web/wasm), then the bundled scripts and the examples. Usage: web/build.sh [JOBS]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-2}
out="$root/build-web"
mkdir -p "$out"
# Debian's emscripten runs its JavaScript tools with the node on PATH, which finds Debian's node
# modules (acorn) only when told where they are.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
if [ ! -f "$out/wasm/CMakeCache.txt" ]; then
  emcmake cmake -S "$root" -B "$out/wasm" -DCMAKE_BUILD_TYPE=Release >"$out/configure.log" 2>&1 ||
    { cat "$out/configure.log"; exit 1; }
fi
cmake --build "$out/wasm" -j "$jobs" --target orvane_web -- --no-print-directory >"$out/build.log" 2>&1 ||
  { cat "$out/build.log"; exit 1; }
cd "$root"
[ -d node_modules/esbuild ] || npm ci --no-audit --no-fund >/dev/null
node web/build.mjs
echo "The page is in $out/site (make web-serve serves it)."
