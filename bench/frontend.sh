#!/usr/bin/env bash
# Front-end sizes and load time: builds web/dist and a Release test host in build/bench, then
# measures with bench/frontend_load.mjs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
npm --prefix "$root/web" run build > /dev/null
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=ON > /dev/null
cmake --build "$root/build/bench" --target tarnwick-testhost > /dev/null
TARNWICK_BUILD="$root/build/bench" node "$root/bench/frontend_load.mjs"
