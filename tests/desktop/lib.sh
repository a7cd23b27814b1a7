# What every desktop scenario shares (tests/desktop/scenarios/*.sh, run by scripts/suites/40-desktop):
# the programs, the checks and their counts, bounded waits, windows, screenshots and the store.
# The runner gives each scenario a HOME, a runtime folder and a work folder of its own
# (TARNWICK_DESKTOP_WORK), on a display with a D-Bus session, a notification daemon and a tray.
# A scenario ends with `report`, which writes its counts for the runner; one that ends without
# it counts as failed.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${TARNWICK_BUILD:-$root/build/test}
# The shell's mechanisms are checked with its probe page packed in; the program with the real
# front end is checked in the scenarios that say "with the front end".
program="$build/bin/tarnwick-probe"
real_program="$build/bin/tarnwick"
work=$TARNWICK_DESKTOP_WORK
store="$HOME/.local/share/com.tarnwick.app/backups.db"
passed=0
failed=0
check() {  # check NAME COMMAND...
    local name=$1
    shift
    if "$@"; then
        echo "ok   $name"
        passed=$((passed + 1))
    else
        echo "FAIL $name"
        failed=$((failed + 1))
    fi
}
# Waits up to $1 tenths of a second for a command to succeed.
wait_for() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
# The id of a mapped window with exactly this title and at least this width.
visible_window() {  # visible_window TITLE MIN_WIDTH
    local id
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        local width
        width=$(xwininfo -id "$id" | awk '/Width:/ {print $2}')
        [ "${width:-0}" -ge "$2" ] && { echo "$id"; return 0; }
    done
    return 1
}
is_visible() { visible_window "$1" "$2" > /dev/null; }
wait_for_window() {  # wait_for_window TENTHS TITLE MIN_WIDTH: prints the id as soon as one is mapped
    local _
    for _ in $(seq "$1"); do
        visible_window "$2" "$3" && return 0
        sleep 0.1
    done
    return 1
}
not_visible() { ! is_visible "$1" "$2"; }
store_value() { sqlite3 -readonly "$store" "SELECT value FROM placeholder_checks WHERE name = '$1'" 2>/dev/null; }
store_has() { [ -n "$(store_value "$1")" ]; }
store_is() { [ "$(store_value "$1")" = "$2" ]; }
store_contains() { [[ "$(store_value "$1")" == *"$2"* ]]; }
not_blank() {  # a screenshot with real content: more than a handful of colours
    local colours
    colours=$(/usr/bin/convert "$1" -format '%k' info: 2>/dev/null)
    [ "${colours:-0}" -gt 16 ]
}
ended_with() {  # ended_with PID CODE: waits up to a minute for the process and compares its exit code
    # A process that never ends fails the check instead of holding the suite.
    wait_for 600 process_ended "$1" || { echo "     still running after a minute"; kill -KILL "$1" 2> /dev/null; }
    wait "$1"
    [ "$?" -eq "$2" ]
}
stop_program() {  # stop_program PID: SIGTERM, then SIGKILL if it has not ended within a minute
    kill -TERM "$1" 2> /dev/null
    wait_for 600 process_ended "$1" || kill -KILL "$1" 2> /dev/null
    wait "$1"
}

geometry_of() {  # geometry_of TITLE MIN_WIDTH: "WIDTHxHEIGHT+X+Y" of the mapped window
    local id info
    id=$(visible_window "$1" "$2") || return 1
    info=$(xwininfo -id "$id")
    local width height x y
    width=$(awk '/Width:/ {print $2}' <<< "$info")
    height=$(awk '/Height:/ {print $2}' <<< "$info")
    x=$(awk '/Absolute upper-left X:/ {print $4}' <<< "$info")
    y=$(awk '/Absolute upper-left Y:/ {print $4}' <<< "$info")
    echo "${width}x${height}+${x}+${y}"
}
geometry_now_is() { [ "$(geometry_of "$1" "$2")" = "$3" ]; }
geometry_is() {  # geometry_is TITLE MIN_WIDTH "WIDTHxHEIGHT+X+Y"
    geometry_now_is "$@" || { echo "     is $(geometry_of "$1" "$2")"; return 1; }
}
geometry_becomes() {  # geometry_becomes TITLE MIN_WIDTH "WIDTHxHEIGHT+X+Y": within 5 s
    wait_for 50 geometry_now_is "$@" || { echo "     is $(geometry_of "$1" "$2")"; return 1; }
}
window_hidden() {  # window_hidden ID: the window still exists, unmapped (not destroyed)
    # xwininfo without a valid id waits for a click instead.
    [[ "$1" =~ ^(0x[0-9a-fA-F]+|[0-9]+)$ ]] || return 1
    xwininfo -id "$1" 2> /dev/null | grep -q "Map State: IsUnMapped"
}
painted_shot() {  # painted_shot ID FILE: a screenshot with real content, looked for up to 10 s
    local _
    [ -n "$1" ] || return 1
    for _ in $(seq 20); do
        import -window "$1" "$2" 2> /dev/null && not_blank "$2" && return 0
        sleep 0.5
    done
    return 1
}
process_ended() { ! kill -0 "$1" 2> /dev/null; }
# click_and_settle ID X Y: clicks there, then waits (up to 10 s) until the window's picture has
# changed and then stayed the same for half a second, so the next click meets the drawn page.
click_and_settle() {
    import -window "$1" "$work/settle-before.png" 2> /dev/null
    xdotool mousemove --window "$1" "$2" "$3" click 1
    settle_after "$1" "$work/settle-before.png"
}
# settle_after ID BEFORE: waits (up to 10 s) until the window's picture differs from the one in
# the file BEFORE and has then stayed the same for half a second.
settle_after() {
    local before=$2 now="$work/settle-now.png" last="$work/settle-last.png" _ changed=""
    for _ in $(seq 40); do
        sleep 0.25
        import -window "$1" "$now" 2> /dev/null || continue
        if [ -z "$changed" ]; then
            compare -metric AE "$before" "$now" null: 2> /dev/null || changed=yes
        elif compare -metric AE "$last" "$now" null: 2> /dev/null; then
            return 0
        fi
        cp "$now" "$last"
    done
    return 0  # the caller's own check tells whether the clicks did their work
}

# The suite's hand in the probe's pages (tests/desktop/probe_driver.js, loaded when
# TARNWICK_PROBE_DRIVER names it): a call put into probe_calls runs through the page bridge of the
# window it names, and its answer is written back.
probe_driver="$root/tests/desktop/probe_driver.js"
probe_sql() { sqlite3 -cmd ".timeout 5000" "$store" "$@"; }
make_probe_calls() {
    mkdir -p "$(dirname "$store")"
    probe_sql "CREATE TABLE IF NOT EXISTS probe_calls (id INTEGER PRIMARY KEY, label TEXT NOT NULL, cmd TEXT NOT NULL, args TEXT NOT NULL, answer TEXT)"
}
queue_probe_call() {  # queue_probe_call LABEL CMD ARGS-JSON: prints the call's id
    probe_sql "INSERT INTO probe_calls (label, cmd, args) VALUES ('$1', '$2', '$3') RETURNING id"
}
probe_answer() { probe_sql "SELECT answer FROM probe_calls WHERE id = $1 AND answer IS NOT NULL"; }
probe_answered() { [ -n "$(probe_answer "$1")" ]; }
probe_call() {  # probe_call LABEL CMD ARGS-JSON: prints {"ok":VALUE} or {"error":TEXT}
    local id
    id=$(queue_probe_call "$@") || return 1
    wait_for 300 probe_answered "$id" || { echo "no answer to $2"; return 1; }
    probe_answer "$id"
}

# The open dialog's hand: focus_and_keys finds the dialog and types into it, type_path types a
# path into its location field.
focus_and_keys() {  # focus_and_keys TITLE KEYS...: waits for the dialog, then types into it
    local title=$1 id
    shift
    wait_for 100 xdotool search --onlyvisible --name "^$title\$" > /dev/null || return 1
    sleep 0.5
    id=$(xdotool search --onlyvisible --name "^$title\$" | head -n 1)
    [ -n "$id" ] && timeout 5 xdotool windowfocus --sync "$id"
    "$@"
}
type_path() {
    xdotool key ctrl+l
    sleep 0.3
    # Replaces what an earlier try left in the location field.
    xdotool key ctrl+a
    xdotool type "$1"
    sleep 0.3
    xdotool key Return
}

# prepare_real_store HOME: the real program's store under HOME as its pages leave it after a first
# start (its tables and twelve settings rows); the scenario's own runs start from there.
prepare_real_store() {
    local log="$work/prepare-store.log" pid
    local prepared="$1/.local/share/com.tarnwick.app/backups.db"
    mkdir -p "$1"
    store_prepared() {
        [ "$(sqlite3 -readonly "$prepared" "SELECT COUNT(*) FROM settings" 2> /dev/null)" = 12 ] &&
            [ "$(sqlite3 -readonly "$prepared" "SELECT COUNT(*) FROM sqlite_master WHERE name = 'schedules'" 2> /dev/null)" = 1 ]
    }
    HOME="$1" "$real_program" > "$log" 2>&1 &
    pid=$!
    wait_for 300 store_prepared
    local status=$?
    stop_program "$pid"
    [ "$status" -eq 0 ] || echo "     the pages did not prepare $prepared (see $log)"
    return "$status"
}

# Programs a scenario left running end with it.
end_background_jobs() {
    local pid
    for pid in $(jobs -p); do kill "$pid" 2> /dev/null; done
}
trap end_background_jobs EXIT

report() {  # the scenario's counts, for the runner to add up
    echo "$passed $failed" > "$work/result"
    echo "-- $(basename "$0" .sh): $passed passed, $failed failed"
}


# The scenarios that write databases need the test run's MariaDB; sets root_sql, the root client.
require_test_mariadb() {
    if [ -z "${TARNWICK_TEST_MYSQL_PORT:-}" ]; then
        echo "     no test MariaDB (TARNWICK_TEST_MYSQL_PORT)"
        return 1
    fi
    root_sql=(mariadb --no-defaults -h 127.0.0.1 -P "$TARNWICK_TEST_MYSQL_PORT" -u root)
}

# The pages' connection settings in STORE: the test MariaDB as USER with PASSWORD (stored as
# typed; one that does not unprotect is used so).
store_connection() {  # store_connection STORE USER PASSWORD
    local key value
    while read -r key value; do
        sqlite3 "$1" "UPDATE settings SET value = '${value//\'/\'\'}' WHERE key = '$key'" || return 1
    done <<ROWS
host 127.0.0.1
port $TARNWICK_TEST_MYSQL_PORT
user $2
password $3
ROWS
}

# A manual SQL backup's history row in STORE for FILE: prints its id.
history_row() {  # history_row STORE NAME DATABASES-JSON FILE
    sqlite3 "$1" "INSERT INTO backups (database_name, databases, backup_type, timestamp,
        file_size, status, file_path, trigger_type) VALUES ('$2', '$3', 'sql',
        '2026-12-14T15:07:09.123Z', $(stat -c %s "$4"), 'Success', '$4', 'manual') RETURNING id"
}
