#!/usr/bin/env bash
# A manual backup from the Databases page, clicked as a user would: the sidebar link, "Check
# Databases", the database's "Backup" and "Start Backup". A user of its own sees only one
# database, so the list is the same whatever else the test server holds. Where to click is
# measured in Chromium on the same pages and store (tests/desktop/databases_layout.mjs).
source "$(dirname "$0")/../lib.sh"

# The pages prepared this HOME's store at a first start, as before every run below.
real_home=$HOME
real_store=$store
prepare_real_store "$real_home"

desktop_backup_check() {
    require_test_mariadb || return 1
    local db="tnwk_desktop_$$" account="tnwk_desk_$$" secret="desk top#1" folder="$work/desktop-backups"
    MYSQL_PWD=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE") "${root_sql[@]}" -e "
        CREATE DATABASE \`$db\`;
        CREATE TABLE \`$db\`.orders (id INT PRIMARY KEY, item VARCHAR(20));
        INSERT INTO \`$db\`.orders VALUES (1, 'tea'), (2, 'cake');
        CREATE USER '$account'@'127.0.0.1' IDENTIFIED BY '$secret';
        GRANT ALL PRIVILEGES ON \`$db\`.* TO '$account'@'127.0.0.1';" || return 1
    mkdir -p "$folder"
    # A password that does not unprotect is used as stored.
    local key value
    while read -r key value; do
        sqlite3 "$real_store" "UPDATE settings SET value = '$value' WHERE key = '$key'" || return 1
    done <<ROWS
host 127.0.0.1
port $TARNWICK_TEST_MYSQL_PORT
user $account
password $secret
backup_path $folder
ROWS
    local spots
    spots=$(node "$root/tests/desktop/databases_layout.mjs" "$real_store" 1280 850 2> "$work/layout.log") || {
        cat "$work/layout.log"
        return 1
    }
    read -r nav_x nav_y check_x check_y backup_x backup_y start_x start_y <<< "$spots"

    HOME="$real_home" "$real_program" > "$work/real-backup.log" 2>&1 &
    local program_pid=$! id attempt good=1
    wait_for 300 is_visible "Tarnwick" 1000 && id=$(visible_window "Tarnwick" 1000)
    backup_row() { sqlite3 -readonly "$real_store" "SELECT file_path FROM backups WHERE database_name = '$db' AND status = 'Success'" 2>/dev/null; }
    has_backup_row() { [ -n "$(backup_row)" ]; }
    if [ -n "$id" ]; then
        # A click that lands while the page is still drawing is given again.
        for attempt in 1 2 3; do
            click_and_settle "$id" "$nav_x" "$nav_y"
            click_and_settle "$id" "$check_x" "$check_y"
            click_and_settle "$id" "$backup_x" "$backup_y"
            xdotool mousemove --window "$id" "$start_x" "$start_y" click 1
            if wait_for 300 has_backup_row; then good=0; break; fi
            xdotool key Escape
        done
    fi
    local file
    file=$(backup_row)
    stop_program "$program_pid"
    MYSQL_PWD=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE") "${root_sql[@]}" \
        -e "DROP DATABASE IF EXISTS \`$db\`; DROP USER IF EXISTS '$account'@'127.0.0.1';"
    [ "$good" -eq 0 ] || { echo "     no history row for $db"; return 1; }
    [[ "$file" == "$folder/${db}_"*Z.sql ]] || { echo "     unexpected file path $file"; return 1; }
    grep -q -- "-- MariaDB dump" "$file" && grep -q "'cake'" "$file"
}
check "with the front end: a backup clicked on the Databases page makes its file and its row" desktop_backup_check

report
