#!/usr/bin/env bash
# A verification clicked on the Backups page, of a two-database backup in the history: it succeeds,
# counting both databases' tables, in a private server of the program's own. The live server's
# databases and accounts are as they were (the checksum of every table but the server's own
# statistics, the grant tables and mysql.user, compared before and after), though the backup
# would undo changes made since, and the private server's folder and process are gone. Where to
# click is measured in Chromium on the same pages and store (tests/desktop/verify_layout.mjs).
source "$(dirname "$0")/../lib.sh"

# The pages prepared this HOME's store at a first start, as before every run below.
real_home=$HOME
real_store=$store
prepare_real_store "$real_home"

live_server_state() {
    local sql=(mariadb --no-defaults -h 127.0.0.1 -P "$TARNWICK_TEST_MYSQL_PORT" -u root -N -B) tables
    MYSQL_PWD=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE") "${sql[@]}" -e "SHOW DATABASES;
        SELECT * FROM mysql.user ORDER BY Host, User;" || return 1
    tables=$(MYSQL_PWD=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE") "${sql[@]}" -e "
        SELECT GROUP_CONCAT(CONCAT('\`', REPLACE(table_schema, '\`', '\`\`'), '\`.\`',
            REPLACE(table_name, '\`', '\`\`'), '\`') ORDER BY table_schema, table_name SEPARATOR ', ')
        FROM information_schema.tables WHERE table_type = 'BASE TABLE'
            AND (table_schema NOT IN ('mysql', 'information_schema', 'performance_schema', 'sys')
                OR (table_schema = 'mysql' AND table_name IN ('global_priv', 'db', 'tables_priv',
                    'columns_priv', 'procs_priv', 'proxies_priv', 'roles_mapping')))") || return 1
    MYSQL_PWD=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE") "${sql[@]}" -e "CHECKSUM TABLE $tables"
}
private_server_traces() {  # private server folders in the program's temporary folder, and their processes
    compgen -G "$XDG_RUNTIME_DIR/tarnwick-verify-*"
    pgrep -af -- "$XDG_RUNTIME_DIR/tarnwick-verify-"
}
desktop_verify_check() {
    require_test_mariadb || return 1
    local a="tnwk_dverify_a_$$" b="tnwk_dverify_b_$$" folder="$work/verify-backups" password
    password=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE")
    MYSQL_PWD=$password "${root_sql[@]}" -e "
        CREATE DATABASE \`$a\`;
        CREATE TABLE \`$a\`.orders (id INT PRIMARY KEY, item VARCHAR(20));
        INSERT INTO \`$a\`.orders VALUES (1, 'tea'), (2, 'cake');
        CREATE TABLE \`$a\`.notes (id INT);
        CREATE DATABASE \`$b\`;
        CREATE TABLE \`$b\`.t (id INT);
        INSERT INTO \`$b\`.t VALUES (7);" || return 1
    mkdir -p "$folder"
    MYSQL_PWD=$password mysqldump --no-defaults -h 127.0.0.1 -P "$TARNWICK_TEST_MYSQL_PORT" -u root \
        --databases "$a" "$b" --result-file "$folder/both.sql" || return 1
    # Changed after the dump: loading it on the live server would undo these.
    MYSQL_PWD=$password "${root_sql[@]}" -e "INSERT INTO \`$a\`.orders VALUES (3, 'scone');
        DELETE FROM \`$b\`.t;" || return 1
    # The live server's root, whose rights the backup would have had there.
    local id
    store_connection "$real_store" root "$password" || return 1
    id=$(history_row "$real_store" '2 Databases' "[\"$a\",\"$b\"]" "$folder/both.sql") || return 1
    local spots nav_x nav_y verify_x verify_y
    spots=$(node "$root/tests/desktop/verify_layout.mjs" "$real_store" 1280 850 "$id" 2> "$work/backups-layout.log") || {
        cat "$work/backups-layout.log"
        return 1
    }
    read -r nav_x nav_y verify_x verify_y <<< "$spots"
    local before after
    before=$(live_server_state) || return 1

    HOME="$real_home" "$real_program" > "$work/real-verify.log" 2>&1 &
    local program_pid=$! window="" attempt good=1
    verification() { sqlite3 -readonly "$real_store" "SELECT is_verified || ' ' || verification_message FROM backups WHERE id = $id AND verification_message IS NOT NULL" 2>/dev/null; }
    verification_started() { [ -n "$(private_server_traces)" ] || [ -n "$(verification)" ]; }
    verification_stored() { [ -n "$(verification)" ]; }
    wait_for 300 is_visible "Tarnwick" 1000 && window=$(visible_window "Tarnwick" 1000)
    if [ -n "$window" ]; then
        # A click that lands while the page is still drawing is given again.
        for attempt in 1 2 3; do
            click_and_settle "$window" "$nav_x" "$nav_y"
            xdotool mousemove --window "$window" "$verify_x" "$verify_y" click 1
            if wait_for 100 verification_started; then good=0; break; fi
        done
    fi
    local why=""
    [ "$good" -eq 0 ] || why="the verification did not start after three clicks"
    [ "$good" -eq 0 ] && { wait_for 1800 verification_stored || { good=1; why="no result after 180 s"; }; }
    [ "$good" -eq 0 ] || import -window root "$work/verify-failed.png" 2> /dev/null
    local stored
    stored=$(verification)
    after=$(live_server_state)
    stop_program "$program_pid"
    local traces
    traces=$(private_server_traces)
    MYSQL_PWD=$password "${root_sql[@]}" -e "DROP DATABASE IF EXISTS \`$a\`; DROP DATABASE IF EXISTS \`$b\`;"
    [ "$good" -eq 0 ] || { echo "     no verification stored for row $id ($why; screen in $work/verify-failed.png)"; return 1; }
    [ "$stored" = "1 Verification successful. Restored 3 tables." ] || { echo "     stored: $stored"; return 1; }
    [ "$before" = "$after" ] || { echo "     the live server changed:"; diff <(echo "$before") <(echo "$after"); return 1; }
    [ -z "$traces" ] || { echo "     left behind: $traces"; return 1; }
}
check "with the front end: a two-database backup verified on the Backups page succeeds, the live server unchanged" \
    desktop_verify_check

report
