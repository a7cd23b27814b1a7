#!/usr/bin/env bash
# A restore from the Backups page's history against `mysql DB < FILE` on a 200 MiB dump (bench/
# history_restore.mjs). Builds web/dist and a Release test host in build/bench and starts its own
# MariaDB server. Usage: bench/history_restore.sh [RUNS_PER_SIDE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
npm --prefix "$root/web" run build > /dev/null
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=ON > /dev/null
cmake --build "$build" --target tarnwick-testhost robocopy > /dev/null

dir=$(mktemp -d /tmp/tarnwick-bench-XXXXXX)
trap '"$root/scripts/test-mariadb" stop "$dir/mariadb"; rm -rf "$dir"' EXIT
"$root/scripts/test-mariadb" start "$dir/mariadb"
# shellcheck disable=SC1091
source "$dir/mariadb/env"
python3 "$root/bench/make_dump.py" 200 > "$dir/dump_200.sql"
TARNWICK_BUILD="$build" TARNWICK_RUN_DIR="$dir" node "$root/bench/history_restore.mjs" "$dir/dump_200.sql" "${1:-6}"
