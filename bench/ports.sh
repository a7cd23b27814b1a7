#!/usr/bin/env bash
# The port commands against ss on a busy table: one program holding 5,000 listeners on 127.0.0.1
# with one connection each (15,000 TCP sockets), in a network namespace of its own.
#   cmd /C "netstat -ano"                       against  ss -tuanp           (goal: ratio <= 0.8)
#   tarnwick-testhost invoke check_port_status  against  ss -Hltnp 'sport = :PORT'  (<= 1.2)
# Needs root (unshare --net). Builds a Release tree in build/bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
if [ -z "${BENCH_PORTS_INSIDE:-}" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
    cmake --build "$build" --target tarnwick-testhost tarnwick-listener cmd tasklist > /dev/null
    exec unshare --net env BENCH_PORTS_INSIDE=1 "$0" "$@"
fi
ip link set lo up

dir=$(mktemp -d)
listener=
cleanup() {
    [ -z "$listener" ] || kill "$listener" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
ln -s "$build/bin/tarnwick-listener" "$dir/mysqld"
mkfifo "$dir/ready"
"$dir/mysqld" pairs:5000:20000 > "$dir/ready" &
listener=$!
read -r line < "$dir/ready"
[ "$line" = ready ] || { echo "the listener did not start" >&2; exit 1; }
port=24999
sockets=$(ss -Htan | wc -l)

netstat="$build/libexec/tarnwick/cmd"
lines=$("$netstat" /C "netstat -ano" | grep -c -E '^  TCP ')
[ "$lines" -eq "$sockets" ] || { echo "netstat printed $lines TCP lines for $sockets sockets" >&2; exit 1; }
expected=$(printf '{"ok":{"port":%s,"is_in_use":true,"process_name":"mysqld","pid":%s}}' "$port" "$listener")
answer=$("$build/bin/tarnwick-testhost" invoke check_port_status "{\"port\":$port}")
[ "$answer" = "$expected" ] || { echo "unexpected answer: $answer" >&2; exit 1; }

echo "## $sockets TCP sockets, one owner (pid $listener)"
hyperfine -N --warmup 3 --runs 30 --export-json "$dir/table.json" \
    -n 'cmd /C "netstat -ano"' "$netstat /C 'netstat -ano'" \
    -n 'ss -tuanp' 'ss -tuanp' > /dev/null
hyperfine -N --warmup 3 --runs 30 --export-json "$dir/port.json" \
    -n check_port_status "$build/bin/tarnwick-testhost invoke check_port_status '{\"port\":$port}'" \
    -n "ss -Hltnp 'sport = :$port'" "ss -Hltnp 'sport = :$port'" > /dev/null
report() {
    jq -r '.results | "| \(.[0].command) | \(.[0].mean * 1000 | floor) ms ± \(.[0].stddev * 1000 | floor) | \(.[1].command) | \(.[1].mean * 1000 | floor) ms ± \(.[1].stddev * 1000 | floor) | \(.[0].mean / .[1].mean * 100 | round / 100) |"' "$1"
}
echo "| ours | mean | reference | mean | ratio |"
echo "|---|---:|---|---:|---:|"
report "$dir/table.json"
report "$dir/port.json"
