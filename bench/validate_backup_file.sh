#!/usr/bin/env bash
# validate_backup_file against `grep -c -F` on the same 1 GiB file: bytes that are not UTF-8, the
# MariaDB marker only in the last line. Both read the file from the page cache after a warm-up.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target tarnwick-testhost > /dev/null

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
file="$dir/dump.sql"
# 1 GiB of lines holding invalid UTF-8 (0xff 0xfe) among ordinary INSERT text.
line=$(printf 'INSERT INTO `t` VALUES (1,_binary \xff\xfe\x80 data -- not a marker);')
(set +o pipefail; yes "$line" | head -c $((1024 * 1024 * 1024 - 32)) > "$file")
printf '\n-- MariaDB dump 10.19\n' >> "$file"

bench_file() {
    local name=$1 file=$2 args answer
    args=$(printf '{"filePath":"%s"}' "$file")
    answer=$("$build/bin/tarnwick-testhost" invoke validate_backup_file "$args")
    [ "$answer" = '{"ok":true}' ] || { echo "unexpected answer: $answer" >&2; exit 1; }
    echo "## $name"
    hyperfine --warmup 2 --runs 10 --export-markdown "$dir/result.md" \
        -n validate_backup_file "$build/bin/tarnwick-testhost invoke validate_backup_file '$args'" \
        -n grep "LC_ALL=C grep -c -F -- '-- MariaDB dump' '$file'" > /dev/null
    cat "$dir/result.md"
}
bench_file "1 GiB, not UTF-8, marker in the last line" "$file"

# The same size with a 'p' every few bytes: the worst case of the search's skip character.
rm -f "$file"
line=$(printf "INSERT INTO \`shop_products\` VALUES (1,'happy puppy paper pipe pump',_binary '\xff\xfe');")
(set +o pipefail; yes "$line" | head -c $((1024 * 1024 * 1024 - 32)) > "$file")
printf '\n-- MariaDB dump 10.19\n' >> "$file"
bench_file "1 GiB, dense in the letter p, marker in the last line" "$file"
