#!/usr/bin/env bash
# run_restore of a ".sql.gz" against `gzip -dc FILE | mysql DB` on the same file and server, and
# the peak memory of run_restore for a 100 MiB and a 1 GiB dump. Starts its own MariaDB server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target tarnwick-testhost robocopy > /dev/null

dir=$(mktemp -d /tmp/tarnwick-bench-XXXXXX)
trap '"$root/scripts/test-mariadb" stop "$dir/mariadb"; rm -rf "$dir"' EXIT
"$root/scripts/test-mariadb" start "$dir/mariadb"
# shellcheck disable=SC1091
source "$dir/mariadb/env"
port=$TARNWICK_TEST_MYSQL_PORT
password=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE")
# The bare pipe gets the password the same way: an option file, never an argument.
printf '[client]\npassword="%s"\n' "$(printf '%s' "$password" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')" > "$dir/client.cnf"
mysql=(mysql --defaults-extra-file="$dir/client.cnf" -h 127.0.0.1 -P "$port" -u root)

make_dump() {
    python3 "$root/bench/make_dump.py" "$1" > "$dir/dump_$1.sql"
    gzip -6 -c "$dir/dump_$1.sql" > "$dir/dump_$1.sql.gz"
    rm "$dir/dump_$1.sql"
}

restore_args() {
    python3 -c 'import json, sys; print(json.dumps({"host": "127.0.0.1", "port": int(sys.argv[1]), "user": "root",
        "password": open(sys.argv[2]).read(), "dbName": "bench", "filePath": sys.argv[3], "mysqlDataPath": ""}))' \
        "$port" "$TARNWICK_TEST_MYSQL_PASSWORD_FILE" "$1"
}

echo "## run_restore against gzip -dc | mysql (200 MiB dump)"
make_dump 200
args=$(restore_args "$dir/dump_200.sql.gz")
printf '%s' "$args" > "$dir/args.json"
reset="${mysql[*]} -e 'DROP DATABASE IF EXISTS bench; CREATE DATABASE bench'"
hyperfine --runs 5 --prepare "$reset" --export-markdown "$dir/result.md" \
    -n run_restore "$build/bin/tarnwick-testhost invoke run_restore \"\$(cat '$dir/args.json')\"" \
    -n "gzip -dc | mysql" "gzip -dc '$dir/dump_200.sql.gz' | ${mysql[*]} bench" \
    -n "gzip -dc alone" "gzip -dc '$dir/dump_200.sql.gz' > /dev/null" > /dev/null
cat "$dir/result.md"

echo "## peak memory of run_restore"
rm -f "$dir/dump_200.sql.gz"
for size in 100 1024; do
    make_dump "$size"
    "${mysql[@]}" -e 'DROP DATABASE IF EXISTS bench'
    args=$(restore_args "$dir/dump_$size.sql.gz")
    /usr/bin/time -v "$build/bin/tarnwick-testhost" invoke run_restore "$args" 2> "$dir/time.txt"
    echo "$size MiB: $(grep -E 'Maximum resident' "$dir/time.txt"), $(grep -E 'Elapsed' "$dir/time.txt")"
    rm -f "$dir/dump_$size.sql.gz"
done
