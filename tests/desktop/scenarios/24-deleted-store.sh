#!/usr/bin/env bash
# The store deleted while the real program runs: the pages stop using the removed file, and the
# layout says the store could not be opened, with the reason. The page's console lines
# (TARNWICK_CONSOLE_TO_STDOUT=1) say what it shows.
source "$(dirname "$0")/../lib.sh"

deleted_store_check() {
    local home="$work/home-deleted" log="$work/real-deleted.log" id="" good=1
    local store="$home/.local/share/com.tarnwick.app/backups.db"
    mkdir -p "$home"
    prepared() { [ "$(sqlite3 -readonly "$store" "SELECT COUNT(*) FROM sqlite_master WHERE name = 'schedules'" 2> /dev/null)" = 1 ]; }
    alert_shown() {
        grep -q "Shown in the layout: The backup store (backups.db) could not be opened: $store was deleted or replaced while the program was running" "$log"
    }
    HOME="$home" TARNWICK_CONSOLE_TO_STDOUT=1 "$real_program" > "$log" 2>&1 &
    local program_pid=$!
    wait_for 300 is_visible "Tarnwick" 1000 && id=$(visible_window "Tarnwick" 1000)
    if [ -n "$id" ] && wait_for 300 prepared; then
        rm -f "$store"
        # The sidebar asks for its count every 10 s.
        wait_for 300 alert_shown && painted_shot "$id" "$work/deleted.png" && [ ! -e "$store" ] && good=0
    fi
    stop_program "$program_pid"
    [ "$good" -eq 0 ] || { echo "     no deleted-store alert in $log"; tail -n 5 "$log"; return 1; }
}
check "with the front end: a store deleted while the program runs is said so in the layout" deleted_store_check

report
