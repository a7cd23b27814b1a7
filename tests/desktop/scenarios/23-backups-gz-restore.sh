#!/usr/bin/env bash
# A compressed backup restored from the history on the Backups page: its row has a "Restore"
# button, the check before the restore reads the dump inside the ".gz", and the database is back
# as the dump holds it, with no inflated copy left beside the backup. Where to click is measured
# in Chromium on the same pages and store (tests/desktop/history_restore_layout.mjs).
source "$(dirname "$0")/../lib.sh"

real_home=$HOME
real_store=$store
prepare_real_store "$real_home"

desktop_gz_restore_check() {
    require_test_mariadb || return 1
    local db="tnwk_dgz_$$" folder="$work/gz-backups" password
    password=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE")
    MYSQL_PWD=$password "${root_sql[@]}" -e "
        CREATE DATABASE \`$db\`;
        CREATE TABLE \`$db\`.orders (id INT PRIMARY KEY, item VARCHAR(20));
        INSERT INTO \`$db\`.orders VALUES (1, 'tea'), (2, 'cake');" || return 1
    mkdir -p "$folder"
    MYSQL_PWD=$password mysqldump --no-defaults -h 127.0.0.1 -P "$TARNWICK_TEST_MYSQL_PORT" -u root \
        "$db" --result-file "$folder/$db.sql" || return 1
    gzip "$folder/$db.sql" || return 1
    # Changed after the dump: the restore puts the dump's rows back.
    MYSQL_PWD=$password "${root_sql[@]}" -e "DELETE FROM \`$db\`.orders; INSERT INTO \`$db\`.orders VALUES (9, 'gone');" || return 1
    store_connection "$real_store" root "$password" || return 1
    local id
    id=$(history_row "$real_store" "$db" "[\"$db\"]" "$folder/$db.sql.gz") || return 1
    local spots nav_x nav_y restore_x restore_y confirm_x confirm_y
    spots=$(node "$root/tests/desktop/history_restore_layout.mjs" "$real_store" 1280 850 "$id" 2> "$work/gz-layout.log") || {
        cat "$work/gz-layout.log"
        return 1
    }
    read -r nav_x nav_y restore_x restore_y confirm_x confirm_y <<< "$spots"

    HOME="$real_home" "$real_program" > "$work/real-gz-restore.log" 2>&1 &
    local program_pid=$! window="" attempt good=1
    rows() { MYSQL_PWD=$password "${root_sql[@]}" -N -B -e "SELECT GROUP_CONCAT(id, ' ', item ORDER BY id) FROM \`$db\`.orders" 2>/dev/null; }
    restored() { [ "$(rows)" = "1 tea,2 cake" ]; }
    wait_for 300 is_visible "Tarnwick" 1000 && window=$(visible_window "Tarnwick" 1000)
    if [ -n "$window" ]; then
        # A click that lands while the page is still drawing is given again.
        for attempt in 1 2 3; do
            click_and_settle "$window" "$nav_x" "$nav_y"
            click_and_settle "$window" "$restore_x" "$restore_y"
            xdotool mousemove --window "$window" "$confirm_x" "$confirm_y" click 1
            if wait_for 300 restored; then good=0; break; fi
            xdotool key Escape
        done
    fi
    [ "$good" -eq 0 ] || import -window root "$work/gz-restore-failed.png" 2> /dev/null
    local now left
    now=$(rows)
    stop_program "$program_pid"
    left=$(find "$folder" -mindepth 1 ! -name "$db.sql.gz")
    MYSQL_PWD=$password "${root_sql[@]}" -e "DROP DATABASE IF EXISTS \`$db\`;"
    [ "$good" -eq 0 ] || { echo "     the table holds \"$now\" after three tries (screen in $work/gz-restore-failed.png)"; return 1; }
    [ -z "$left" ] || { echo "     left beside the backup: $left"; return 1; }
}
check "with the front end: a .gz backup of the history restored from the Backups page brings its rows back" \
    desktop_gz_restore_check

report
