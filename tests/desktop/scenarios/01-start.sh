#!/usr/bin/env bash
# First start: splash, then the main window with the page that reached the commands and the store.
source "$(dirname "$0")/../lib.sh"

"$program" > "$work/first.log" 2>&1 &
first=$!
splash_id=$(wait_for_window 300 "Loading..." 400)
check "the splash window \"Loading...\" appears" test -n "$splash_id"
check "the splash window is 500x450, centred" geometry_is "Loading..." 400 "500x450+710+315"
check "the main window \"Tarnwick\" appears" wait_for 300 is_visible "Tarnwick" 1000
# Minimise-to-tray is set (its first value): the hand-over hides the splash window, not destroys it.
check "the splash window is hidden after the hand-over" wait_for 50 window_hidden "$splash_id"
check "the SQL bridge created backups.db in the app-data folder" wait_for 100 test -f "$store"
check "backups.db and its folder are the user's alone" \
    test "$(stat -c %a "$store" "$(dirname "$store")" | tr '\n' ' ')" = "600 700 "
check "a page call reached a command (ping answered Pong!)" wait_for 100 store_is ping "Pong!"
check "a platform call outside the table is refused" wait_for 100 store_contains window_close "not allowed"
check "a storage change in main reaches the splash page" wait_for 100 store_is storage_event "theme=dark"
# 85 % of 1920x1080 capped at 1280x850, centred.
check "the main window has the suitable size, centred" geometry_is "Tarnwick" 1000 "1280x850+320+115"
check "navigation away from the app's pages is blocked" wait_for 100 store_is still_on "tarnwick://localhost/index.html"
main_id=$(visible_window "Tarnwick" 1000)
check "the screenshot of the main window is not blank" painted_shot "$main_id" "$work/main.png"
wait_for 100 store_is main_done yes
kill -TERM "$first"
check "SIGTERM ends the program with exit code 0" ended_with "$first" 0

# Start minimised: no window, though the pages run; local storage survived the restart.
sqlite3 "$store" "DELETE FROM placeholder_checks" 2> /dev/null
"$program" --minimized > "$work/minimized.log" 2>&1 &
minimized=$!
wait_for 300 store_is main_done yes
check "--minimized shows no window" not_visible "Tarnwick" 1000
check "--minimized shows no splash window" not_visible "Loading..." 400
check "local storage lasts across restarts" store_is theme_at_start "dark"

# A second launch hands over and ends with 0 (a hang runs into the bound); the first shows its
# main window.
timeout 60 "$program" > "$work/second.log" 2>&1
second_status=$?
check "a second launch hands over and exits 0" test "$second_status" -eq 0
check "the first instance shows its main window" wait_for 100 is_visible "Tarnwick" 1000
kill -TERM "$minimized"
check "the minimised instance ends with exit code 0" ended_with "$minimized" 0

report
