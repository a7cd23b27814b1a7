#!/usr/bin/env bash
# The open dialog: a file chosen by typing its path answers that path; a cancelled folder dialog
# answers null.
source "$(dirname "$0")/../lib.sh"

mkdir -p "$work/files"
echo "-- MySQL dump" > "$work/files/nightly.sql"
# answer_dialog PID TITLE KEYS...: waits for the dialog and types into it, again if it is still
# open a few seconds later (a dialog that is mapped but not yet ready loses keys). A dialog that
# never takes them is ended, so the check fails instead of the suite waiting for ever.
answer_dialog() {
    local pid=$1 title=$2 _
    shift 2
    for _ in 1 2 3; do
        focus_and_keys "$title" "$@" || break
        wait_for 50 process_ended "$pid" && break
    done
    process_ended "$pid" || kill "$pid" 2> /dev/null
    wait "$pid"
}
"$build/bin/tarnwick-dialog" '{"filters": [{"name": "SQL", "extensions": ["sql"]}], "title": "Pick a backup"}' \
    > "$work/dialog-file.out" 2> "$work/dialog-file.log" &
answer_dialog "$!" "Pick a backup" type_path "$work/files/nightly.sql"
check "the open dialog answers the chosen file" test "$(cat "$work/dialog-file.out")" = "\"$work/files/nightly.sql\""
"$build/bin/tarnwick-dialog" '{"directory": true}' > "$work/dialog-folder.out" 2> "$work/dialog-folder.log" &
answer_dialog "$!" "Choose a folder" xdotool key Escape
check "a cancelled folder dialog answers null" test "$(cat "$work/dialog-folder.out")" = "null"

report
