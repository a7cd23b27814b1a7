#!/usr/bin/env bash
# An autostart (--minimized) never shows the splash window; with minimise-to-tray off, the
# splash page's hand-over closes it all the same, so closing the main window ends the program.
source "$(dirname "$0")/../lib.sh"

make_probe_calls

tray_off=$(queue_probe_call splash update_minimize_to_tray '{"enabled":false}')
TARNWICK_PROBE_DRIVER="$probe_driver" "$program" --minimized > "$work/tray-off.log" 2>&1 &
tray_off_run=$!
check "--minimized: the splash page cleared minimise-to-tray" wait_for 100 probe_answered "$tray_off"
wait_for 300 store_is main_done yes
timeout 10 "$program" > "$work/tray-off-second.log" 2>&1
check "--minimized: a second launch shows the main window" wait_for 100 is_visible "Tarnwick" 1000
"$build/bin/tarnwick-close-window" "$(visible_window "Tarnwick" 1000)"
check "--minimized, minimise-to-tray off: closing the main window ends the program" \
    wait_for 100 process_ended "$tray_off_run"
process_ended "$tray_off_run" || kill -TERM "$tray_off_run"
check "--minimized, minimise-to-tray off: the program ended with exit code 0" ended_with "$tray_off_run" 0

report
