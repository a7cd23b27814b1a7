#!/usr/bin/env bash
# Start-up of the real program under Xvfb: time from exec to the splash window and to the main
# window being mapped, and the peak resident memory (VmHWM) of the native process and of the web
# view's processes. Each run gets a fresh HOME, so every start is a first start.
#
#   bench/desktop_startup.sh [RUNS] [PROGRAM]     (default: 5 runs of build/release/bin/tarnwick)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
program=${2:-$root/build/release/bin/tarnwick}
[ -x "$program" ] || { echo "build the program first: scripts/run builds build/release" >&2; exit 1; }

if [ -z "${BENCH_INNER:-}" ]; then
    work=$(mktemp -d /tmp/tarnwick-bench-XXXXXX)
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp > "$work/xvfb.log" 2>&1 3> "$work/display" &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    DISPLAY=":$(cat "$work/display")" BENCH_INNER=1 BENCH_WORK="$work" NO_AT_BRIDGE=1 \
        dbus-run-session -- "$0" "$runs" "$program" 2> "$work/dbus.log"
    kill "$xvfb"
    rm -rf "$work"
    exit 0
fi

now_ms() { echo $(($(date +%s%N) / 1000000)); }
mapped() { xdotool search --onlyvisible --name "^$1\$" > /dev/null 2>&1; }
hwm_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null; }

printf '%-4s %10s %10s %14s %16s\n' run splash_ms main_ms native_peak_MiB webview_peak_MiB
for run in $(seq "$runs"); do
    home="$BENCH_WORK/home-$run"
    runtime="$BENCH_WORK/runtime-$run"
    mkdir -p "$home" "$runtime"
    chmod 700 "$runtime"
    start=$(now_ms)
    HOME="$home" XDG_RUNTIME_DIR="$runtime" "$program" > "$BENCH_WORK/run-$run.log" 2>&1 &
    pid=$!
    splash=""
    main=""
    for _ in $(seq 3000); do
        [ -z "$splash" ] && mapped "Loading..." && splash=$(($(now_ms) - start))
        if mapped "Tarnwick"; then
            main=$(($(now_ms) - start))
            break
        fi
        sleep 0.005
    done
    # Let the pages finish their start (store, checks) before reading the peaks.
    sleep 3
    native=$(hwm_kb "$pid")
    web=0
    for child in $(pgrep -P "$pid"); do web=$((web + $(hwm_kb "$child"))); done
    kill -TERM "$pid"
    wait "$pid"
    awk -v run="$run" -v splash="${splash:--}" -v main="${main:--}" -v native="${native:-0}" -v web="$web" \
        'BEGIN { printf "%-4s %10s %10s %14.1f %16.1f\n", run, splash, main, native / 1024, web / 1024 }'
done
