#!/usr/bin/env bash
# Restore External File on the Backups page with a dump of two databases, clicked as a user
# would: the file is typed into the program's own file chooser, the dialog names the file's two
# databases (the page's console line says which it shows), and the restore writes those two and
# creates no database named after the file. Where to click is measured in Chromium on the same
# pages, store and file (tests/desktop/backups_layout.mjs).
source "$(dirname "$0")/../lib.sh"

# The pages prepared this HOME's store at a first start, as before every run below.
real_home=$HOME
real_store=$store
prepare_real_store "$real_home"

desktop_external_restore_check() {
    require_test_mariadb || return 1
    # The account may create any database, so a target named after the file would be made.
    local first="tnwk_world_$$" second="tnwk_dbt3_$$" account="tnwk_rest_$$" secret="rest ore#2"
    local file="$work/batch_2_dbs_2026-12-14T15-07-09-123Z.sql" log="$work/real-restore.log"
    as_root() { MYSQL_PWD=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE") "$@"; }
    as_root "${root_sql[@]}" -e "
        CREATE DATABASE \`$first\`; CREATE TABLE \`$first\`.city (id INT PRIMARY KEY, name VARCHAR(20));
        INSERT INTO \`$first\`.city VALUES (1, 'Kabul'), (2, 'Qandahar');
        CREATE DATABASE \`$second\`; CREATE TABLE \`$second\`.lineitem (id INT PRIMARY KEY);
        INSERT INTO \`$second\`.lineitem SELECT seq FROM \`$second\`.seq_1_to_40;
        CREATE USER '$account'@'127.0.0.1' IDENTIFIED BY '$secret';
        GRANT ALL PRIVILEGES ON *.* TO '$account'@'127.0.0.1';" || return 1
    as_root mariadb-dump --no-defaults -h 127.0.0.1 -P "$TARNWICK_TEST_MYSQL_PORT" -u root \
        --databases "$first" "$second" > "$file" || return 1
    as_root "${root_sql[@]}" -e "DROP DATABASE \`$first\`; DROP DATABASE \`$second\`;" || return 1
    local key value
    while read -r key value; do
        sqlite3 "$real_store" "UPDATE settings SET value = '$value' WHERE key = '$key'" || return 1
    done <<ROWS
host 127.0.0.1
port $TARNWICK_TEST_MYSQL_PORT
user $account
password $secret
ROWS
    local spots
    spots=$(node "$root/tests/desktop/backups_layout.mjs" "$real_store" 1280 850 "$file" 2> "$work/backups-layout.log") || {
        cat "$work/backups-layout.log"
        return 1
    }
    local nav_x nav_y open_x open_y choose_x choose_y perform_x perform_y
    read -r nav_x nav_y open_x open_y choose_x choose_y perform_x perform_y <<< "$spots"

    HOME="$real_home" TARNWICK_CONSOLE_TO_STDOUT=1 "$real_program" > "$log" 2>&1 &
    local program_pid=$! id="" attempt named=1 restored=1
    wait_for 300 is_visible "Tarnwick" 1000 && id=$(visible_window "Tarnwick" 1000)
    names_shown() { grep -q "Databases in the chosen backup: $first, $second" "$log"; }
    both_back() {
        [ "$(as_root "${root_sql[@]}" -N -e "SELECT COUNT(*) FROM \`$first\`.city; SELECT COUNT(*) FROM \`$second\`.lineitem" 2> /dev/null | tr '\n' ' ')" = "2 40 " ]
    }
    if [ -n "$id" ] && painted_shot "$id" "$work/restore-start.png"; then
        # A click that lands while the page is still drawing is given again.
        for attempt in 1 2 3; do
            click_and_settle "$id" "$nav_x" "$nav_y"
            click_and_settle "$id" "$open_x" "$open_y"
            xdotool mousemove --window "$id" "$choose_x" "$choose_y" click 1
            if focus_and_keys "Open" type_path "$file" && wait_for 100 names_shown; then named=0; break; fi
            xdotool key Escape
            sleep 0.5
            xdotool key Escape
        done
    fi
    if [ "$named" -eq 0 ]; then
        import -window "$id" "$work/restore-named.png" 2> /dev/null
        xdotool mousemove --window "$id" "$perform_x" "$perform_y" click 1
        wait_for 300 both_back && restored=0
    fi
    stop_program "$program_pid"
    local databases
    databases=$(as_root "${root_sql[@]}" -N -e "SHOW DATABASES LIKE 'batch%'")
    as_root "${root_sql[@]}" -e "DROP DATABASE IF EXISTS \`$first\`; DROP DATABASE IF EXISTS \`$second\`;
        DROP DATABASE IF EXISTS batch; DROP USER IF EXISTS '$account'@'127.0.0.1';"
    [ "$named" -eq 0 ] || { echo "     the dialog did not name $first and $second (see $log)"; return 1; }
    [ "$restored" -eq 0 ] || { echo "     $first and $second were not restored"; return 1; }
    [ -z "$databases" ] || { echo "     a database named after the file was created: $databases"; return 1; }
}
check "with the front end: Restore External File of a two-database dump names both and writes only those" \
    desktop_external_restore_check

report
