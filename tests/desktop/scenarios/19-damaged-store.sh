#!/usr/bin/env bash
# A store whose header was damaged on disk: the real program's Dashboard shows the store's error
# in the layout, and its history read failed (so no totals are shown as if they were true). The
# page's console lines (TARNWICK_CONSOLE_TO_STDOUT=1) say what it shows.
source "$(dirname "$0")/../lib.sh"

damaged_store_check() {
    local home="$work/home-damaged" log="$work/real-damaged.log" id="" good=1
    local damaged="$home/.local/share/com.tarnwick.app/backups.db"
    mkdir -p "$(dirname "$damaged")"
    sqlite3 "$damaged" "CREATE TABLE backups (id INTEGER PRIMARY KEY, status TEXT); INSERT INTO backups (status) VALUES ('Success');" || return 1
    printf 'damaged header!!' | dd of="$damaged" bs=1 seek=0 count=16 conv=notrunc status=none || return 1
    alert_shown() {
        grep -q "Shown in the layout: The backup store (backups.db) could not be opened: file is not a database" "$log" &&
            grep -q "Failed to load backups:" "$log"
    }
    HOME="$home" TARNWICK_CONSOLE_TO_STDOUT=1 "$real_program" > "$log" 2>&1 &
    local program_pid=$!
    wait_for 300 is_visible "Tarnwick" 1000 && id=$(visible_window "Tarnwick" 1000)
    [ -n "$id" ] && wait_for 300 alert_shown && painted_shot "$id" "$work/damaged.png" && good=0
    stop_program "$program_pid"
    [ "$good" -eq 0 ] || { echo "     no store alert in $log"; tail -n 5 "$log"; return 1; }
}
check "with the front end: a damaged store shows its error on the Dashboard, not empty totals" damaged_store_check

report
