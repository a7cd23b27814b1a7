#!/usr/bin/env bash
# A compressed manual backup from the Databases page (click on "Start Backup" to its good history
# row, Release test host) against `mysqldump --result-file F DB && gzip -6 F` on the same
# database of about 1 GB of dump, the two sides in turns. Starts its own MariaDB server.
#   bench/manual_backup.sh [DUMP_MIB] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-1000}
runs=${2:-3}
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_SANITIZE=OFF -DTARNWICK_BUILD_TESTS=ON > /dev/null
cmake --build "$build" -j4 --target tarnwick-testhost robocopy > /dev/null

dir=$(mktemp -d /tmp/tarnwick-bench-XXXXXX)
trap '"$root/scripts/test-mariadb" stop "$dir/mariadb"; rm -rf "$dir"' EXIT
"$root/scripts/test-mariadb" start "$dir/mariadb"
# shellcheck disable=SC1091
source "$dir/mariadb/env"

echo "loading a database of about $size MiB of dump"
MYSQL_PWD=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE") mariadb --no-defaults -h 127.0.0.1 -P "$TARNWICK_TEST_MYSQL_PORT" \
    -u root -e "CREATE DATABASE bench_manual"
python3 "$root/bench/make_dump.py" "$size" |
    MYSQL_PWD=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE") mariadb --no-defaults -h 127.0.0.1 -P "$TARNWICK_TEST_MYSQL_PORT" \
        -u root bench_manual

TARNWICK_BUILD="$build" TARNWICK_RUN_DIR="$dir" BENCH_RUNS="$runs" node "$root/bench/manual_backup.mjs"
