#!/usr/bin/env bash
# Front-end sizes and load time: builds a Release test host (and with it the front end) in
# build/bench, then measures with bench/frontend_load.mjs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=ON > /dev/null
cmake --build "$root/build/bench" --target tarnwick-testhost > /dev/null
TARNWICK_BUILD="$root/build/bench" node "$root/bench/frontend_load.mjs"
