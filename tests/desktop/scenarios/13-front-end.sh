#!/usr/bin/env bash
# The program itself, with its real front end and a fresh HOME: the splash page hands over to the
# main window, and the pages prepared the store through the bridge.
source "$(dirname "$0")/../lib.sh"

real_home="$work/home-real"
mkdir -p "$real_home"
real_store="$real_home/.local/share/com.tarnwick.app/backups.db"
settings_rows() { [ "$(sqlite3 -readonly "$real_store" "SELECT COUNT(*) FROM settings" 2>/dev/null)" = "$1" ]; }
HOME="$real_home" "$real_program" > "$work/real.log" 2>&1 &
real=$!
check "with the front end: the splash window appears" wait_for 300 is_visible "Loading..." 400
check "with the front end: the main window appears" wait_for 300 is_visible "Tarnwick" 1000
check "with the front end: the pages prepared backups.db with its twelve settings" wait_for 100 settings_rows 12
real_id=$(visible_window "Tarnwick" 1000)
check "with the front end: the main window's screenshot is not blank" painted_shot "$real_id" \
    "$work/real-main.png"
kill -TERM "$real"
check "with the front end: SIGTERM ends the program with exit code 0" ended_with "$real" 0

report
