#!/usr/bin/env bash
# The scheduler in the program: a store made before the start holds one schedule due about 90 s
# after it, in the zone TZ names, so whatever the start-up takes, the first pass or the second one's catch-up runs it,
# once. Within 80 s of its minute: the ".sql.gz" and its row, the success notification, and the
# "backup-finished" that the page received.
source "$(dirname "$0")/../lib.sh"

if [ -n "${TARNWICK_TEST_MYSQL_PORT:-}" ] && [ -x "$build/bin/tarnwick-testhost" ]; then
    sched_home="$work/home-scheduler"
    sched_data="$sched_home/.local/share/com.tarnwick.app"
    sched_store="$sched_data/backups.db"
    sched_out="$work/scheduled backups"
    mkdir -p "$sched_data" "$sched_out"
    mysql_password=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE")
    escaped=$(printf '%s' "$mysql_password" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')
    printf '[client]\npassword="%s"\n' "$escaped" > "$work/client.cnf"
    chmod 600 "$work/client.cnf"
    mysql --defaults-extra-file="$work/client.cnf" -h 127.0.0.1 -P "$TARNWICK_TEST_MYSQL_PORT" -u root -e \
        "DROP DATABASE IF EXISTS desktop_sched; CREATE DATABASE desktop_sched;
         CREATE TABLE desktop_sched.t (id INT PRIMARY KEY); INSERT INTO desktop_sched.t VALUES (1), (2);"
    rm -f "$work/client.cnf"
    protected=$(HOME="$sched_home" "$build/bin/tarnwick-testhost" invoke protect_password \
        "$(jq -cn --arg p "$mysql_password" '{plain: $p}')" | jq -r .ok)
    # Written in the zone TZ names, one whose clock differs from the machine's now: the program
    # reads local times by TZ, as the pages do.
    sched_tz=Europe/Berlin
    [ "$(env -u TZ date +%z)" = "$(TZ=$sched_tz date +%z)" ] && sched_tz=Asia/Tokyo
    due_at=$(($(date +%s) + 90))
    due_time=$(TZ="$sched_tz" date -d "@$due_at" +%H:%M)
    due_minute=$((due_at - due_at % 60))
    # The pages' tables, then the settings and rows of this run.
    sqlite3 "$sched_store" < "$root/web/src/lib/schema.sql"
    sqlite3 "$sched_store" <<SQL
INSERT INTO settings (key, value) VALUES ('host', '127.0.0.1'), ('port', '$TARNWICK_TEST_MYSQL_PORT'), ('user', 'root'), ('password', '$protected'), ('backup_path', '$sched_out'), ('compress_backups', 'true');
INSERT INTO schedules (name, databases, frequency, time, backup_type, is_active) VALUES ('Desktop nightly', 'desktop_sched', 'daily', '$due_time', 'sql', 1);
INSERT INTO backups (database_name, backup_type, timestamp, file_size, status, file_path) VALUES ('old', 'sql', '2020-01-01 00:00:00', 1, 'Success', '$work/elsewhere/old.sql.gz');
SQL
    dbus-monitor "interface='org.freedesktop.Notifications',member='Notify'" > "$work/scheduler-notify.log" 2>&1 &
    sched_monitor=$!
    # What a killed run left: its option file and a partial dump go at the start; a file of
    # another name stays, a user's download of a dump among them.
    : > "$XDG_RUNTIME_DIR/tarnwick-client-Lft0v3.cnf"
    : > "$sched_out/desktop_sched_2020-01-01_00-00-00.sql.tarnwick-Lft0v3.part"
    : > "$sched_out/notes.part"
    : > "$sched_out/shop.sql.part"
    # ... and so do copies a killed restore inflated beside a recorded backup, or in the temporary
    # folder; a user's file of a like name stays.
    mkdir -p "$work/elsewhere"
    : > "$work/elsewhere/old.sql.gz"
    : > "$work/elsewhere/old.sql.tarnwick-Lft0v3.part"
    : > "$work/elsewhere/old.sql.part"
    : > "$XDG_RUNTIME_DIR/tarnwick-inflated-Lft0v3"
    TZ="$sched_tz" HOME="$sched_home" "$program" --minimized > "$work/scheduler.log" 2>&1 &
    scheduled=$!
    leftovers_gone() { [ ! -e "$XDG_RUNTIME_DIR/tarnwick-client-Lft0v3.cnf" ] && [ ! -e "$sched_out/desktop_sched_2020-01-01_00-00-00.sql.tarnwick-Lft0v3.part" ]; }
    check "at start: a killed run's option file and partial dump are removed" wait_for 300 leftovers_gone
    check "at start: a file that is not the program's stays" test -e "$sched_out/notes.part"
    check "at start: a user's own .sql.part stays" test -e "$sched_out/shop.sql.part"
    inflated_gone() { [ ! -e "$work/elsewhere/old.sql.tarnwick-Lft0v3.part" ] && [ ! -e "$XDG_RUNTIME_DIR/tarnwick-inflated-Lft0v3" ]; }
    check "at start: a killed restore's inflated copies are removed" wait_for 300 inflated_gone
    check "at start: a user's file named like an inflated copy stays" test -e "$work/elsewhere/old.sql.part"
    scheduled_file() { compgen -G "$sched_out/desktop_sched_*.sql.gz" > /dev/null; }
    until_due_plus() {  # waits until $1 seconds past the due minute for a command to succeed
        local until=$((due_minute + $1))
        shift
        while [ "$(date +%s)" -le "$until" ]; do
            "$@" && return 0
            sleep 0.5
        done
        return 1
    }
    sched_rows() { sqlite3 -readonly "$sched_store" "SELECT COUNT(*) FROM backups WHERE status = 'Success' AND trigger_type = 'scheduled' AND file_path LIKE '%.sql.gz'" 2>/dev/null; }
    has_row() { [ "$(sched_rows)" = 1 ]; }
    page_got_event() {
        [ "$(sqlite3 -readonly "$sched_store" "SELECT value FROM placeholder_checks WHERE name = 'backup_finished'" 2>/dev/null)" = null ]
    }
    check "scheduler: the due schedule's .sql.gz is written" until_due_plus 80 scheduled_file
    check "scheduler: its history row is recorded" until_due_plus 80 has_row
    check "scheduler: the .sql.gz is a whole gzip file" gzip -t "$(compgen -G "$sched_out/desktop_sched_*.sql.gz" | head -n 1)"
    check "scheduler: the .sql.gz is the user's alone" test "$(stat -c %a "$(compgen -G "$sched_out/desktop_sched_*.sql.gz" | head -n 1)")" = 600
    check "scheduler: the notification \"Scheduled Backup Success\" is sent" \
        until_due_plus 85 grep -q "Scheduled Backup Success" "$work/scheduler-notify.log"
    check "scheduler: the page received \"backup-finished\" with null" until_due_plus 85 page_got_event
    check "scheduler: the schedule ran once" test "$(sqlite3 -readonly "$sched_store" "SELECT COUNT(*) FROM backups WHERE trigger_type = 'scheduled'")" = 1
    kill -TERM "$scheduled"
    check "scheduler: the program ends with exit code 0" ended_with "$scheduled" 0
    kill "$sched_monitor" 2>/dev/null
else
    check "scheduler: the test server is running (TARNWICK_TEST_MYSQL_PORT)" false
fi

report
