#!/usr/bin/env bash
# An autostart whose hand-over hid the splash window (minimise-to-tray still set then), and
# minimise-to-tray cleared later from the main window: closing the main window ends the program,
# the hidden splash window does not keep it in the tray.
source "$(dirname "$0")/../lib.sh"

make_probe_calls

TARNWICK_PROBE_DRIVER="$probe_driver" "$program" --minimized > "$work/kept-splash.log" 2>&1 &
kept_splash_run=$!
check "--minimized: the splash hand-over with minimise-to-tray set answers null" \
    test "$(probe_call splash close_splashscreen '{}')" = '{"ok":null}'
wait_for 300 store_is main_done yes
timeout 10 "$program" > "$work/kept-splash-second.log" 2>&1
check "--minimized, splash kept: a second launch shows the main window" wait_for 100 is_visible "Tarnwick" 1000
check "--minimized, splash kept: the main window clears minimise-to-tray" \
    test "$(probe_call main update_minimize_to_tray '{"enabled":false}')" = '{"ok":null}'
"$build/bin/tarnwick-close-window" "$(visible_window "Tarnwick" 1000)"
check "--minimized, splash kept: closing the main window ends the program" \
    wait_for 100 process_ended "$kept_splash_run"
process_ended "$kept_splash_run" || kill -TERM "$kept_splash_run"
check "--minimized, splash kept: the program ended with exit code 0" ended_with "$kept_splash_run" 0

report
