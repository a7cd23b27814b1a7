#!/usr/bin/env bash
# SIGTERM during a dump: the dump tool ends with the program, and the option file that handed it
# the password is gone. The stand-in dump tool only waits.
source "$(dirname "$0")/../lib.sh"

make_probe_calls

slow_bin="$work/slow-bin"
mkdir -p "$slow_bin"
printf '#!/bin/sh\necho $$ > "%s/slow-dump.pid"\nexec sleep 600\n' "$work" > "$slow_bin/mysqldump"
chmod +x "$slow_bin/mysqldump"
PATH="$slow_bin:$PATH" TARNWICK_PROBE_DRIVER="$probe_driver" "$program" > "$work/slow-dump.log" 2>&1 &
slow_run=$!
wait_for 300 is_visible "Tarnwick" 1000
queue_probe_call main run_backup "{\"host\":\"127.0.0.1\",\"port\":9,\"user\":\"root\",\"password\":\"s3cret\",\"databases\":[\"shop\"],\"destPath\":\"$work/slow.sql\"}" > /dev/null
option_file_there() { compgen -G "$XDG_RUNTIME_DIR/tarnwick-client-*.cnf" > /dev/null; }
# Ended, or a zombie that nobody has reaped yet.
tool_ended() { [ ! -e "/proc/$1" ] || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat"; }
check "during a dump the password waits in an option file" wait_for 300 option_file_there
wait_for 100 test -s "$work/slow-dump.pid"
slow_dump=$(cat "$work/slow-dump.pid" 2> /dev/null)
kill -TERM "$slow_run"
check "SIGTERM during a dump ends the program with exit code 0" ended_with "$slow_run" 0
check "SIGTERM during a dump ends the dump tool too" wait_for 50 tool_ended "${slow_dump:-0}"
check "SIGTERM during a dump leaves no option file" bash -c '! compgen -G "$1/tarnwick-client-*.cnf"' _ "$XDG_RUNTIME_DIR"
# The tool wrote into the partial file the program made: nothing under the backup's name, and a
# partial file that was not removed yet is the user's alone.
killed_dump_private() {
    [ ! -e "$work/slow.sql" ] || return 1
    local partial
    for partial in "$work"/slow.sql.tarnwick-??????.part; do
        [ ! -e "$partial" ] || [ "$(stat -c %a "$partial")" = 600 ] || return 1
    done
}
check "SIGTERM during a dump leaves nothing under the backup's name" killed_dump_private

# SIGKILL during a dump: the program ends nothing itself, yet the dump tool ends with it. The
# call the SIGTERM above cut short is not run again.
probe_sql "UPDATE probe_calls SET answer = '{\"error\":\"abandoned\"}' WHERE answer IS NULL"
rm -f "$work/slow-dump.pid"
PATH="$slow_bin:$PATH" TARNWICK_PROBE_DRIVER="$probe_driver" "$program" > "$work/killed-dump.log" 2>&1 &
killed_run=$!
wait_for 300 is_visible "Tarnwick" 1000
queue_probe_call main run_backup "{\"host\":\"127.0.0.1\",\"port\":9,\"user\":\"root\",\"password\":\"s3cret\",\"databases\":[\"shop\"],\"destPath\":\"$work/killed.sql\"}" > /dev/null
check "SIGKILL during a dump: the dump tool runs" wait_for 300 test -s "$work/slow-dump.pid"
killed_dump=$(cat "$work/slow-dump.pid" 2> /dev/null)
kill -KILL "$killed_run"
check "SIGKILL during a dump ends the program" ended_with "$killed_run" 137
check "SIGKILL during a dump ends the dump tool too" wait_for 50 tool_ended "${killed_dump:-0}"
[ -n "$killed_dump" ] && ! tool_ended "$killed_dump" && kill -KILL "$killed_dump"

report
