#!/usr/bin/env bash
# Restore External File on the Backups page with a dump of two databases, clicked as a user
# would: the file is typed into the program's own file chooser, the dialog names the file's two
# databases (the page's console line says which it shows), and the restore writes those two and
# creates no database named after the file. Where to click is measured in Chromium on the same
# pages, store and file (tests/desktop/backups_layout.mjs). A dump of one database that also
# writes another database by name and grants an account is warned of before anything is written.
source "$(dirname "$0")/../lib.sh"

# The pages prepared this HOME's store at a first start, as before every run below.
real_home=$HOME
real_store=$store
prepare_real_store "$real_home"

as_root() { MYSQL_PWD=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE") "$@"; }
# use_account ACCOUNT SECRET: the real program's store connects to the test server as ACCOUNT.
use_account() {
    local key value
    while read -r key value; do
        sqlite3 "$real_store" "UPDATE settings SET value = '$value' WHERE key = '$key'" || return 1
    done <<ROWS
host 127.0.0.1
port $TARNWICK_TEST_MYSQL_PORT
user $1
password $2
ROWS
}
# choose_external ID FILE SHOWN LOG NAV_X NAV_Y OPEN_X OPEN_Y CHOOSE_X CHOOSE_Y: opens Restore
# External File in the window and types FILE into the program's chooser, until the page's console
# line SHOWN (a fixed string) is in LOG. A click that lands while the page is still drawing is
# given again.
choose_external() {
    local id=$1 file=$2 shown=$3 log=$4 attempt
    shown_in_log() { grep -qF "$shown" "$log"; }
    for attempt in 1 2 3; do
        click_and_settle "$id" "$5" "$6"
        click_and_settle "$id" "$7" "$8"
        xdotool mousemove --window "$id" "$9" "${10}" click 1
        if focus_and_keys "Open" type_path "$file" && wait_for 100 shown_in_log; then return 0; fi
        xdotool key Escape
        sleep 0.5
        xdotool key Escape
    done
    return 1
}
# drawn_shot ID FILE: a screenshot of what the page shows once it has drawn what its console line
# told: the window's picture lags the page, so it is taken again once it has changed and settled.
drawn_shot() {
    import -window "$1" "$2" 2> /dev/null
    settle_after "$1" "$2"
    cp "$work/settle-now.png" "$2"
}

desktop_external_restore_check() {
    require_test_mariadb || return 1
    # The account may create any database, so a target named after the file would be made.
    local first="tnwk_world_$$" second="tnwk_dbt3_$$" account="tnwk_rest_$$" secret="rest ore#2"
    local file="$work/batch_2_dbs_2026-12-14T15-07-09-123Z.sql" log="$work/real-restore.log"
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
    use_account "$account" "$secret" || return 1
    local spots
    spots=$(node "$root/tests/desktop/backups_layout.mjs" "$real_store" 1280 850 "$file" 2> "$work/backups-layout.log") || {
        cat "$work/backups-layout.log"
        return 1
    }
    local nav_x nav_y open_x open_y choose_x choose_y perform_x perform_y
    read -r nav_x nav_y open_x open_y choose_x choose_y perform_x perform_y <<< "$spots"

    HOME="$real_home" TARNWICK_CONSOLE_TO_STDOUT=1 "$real_program" > "$log" 2>&1 &
    local program_pid=$! id="" named=1 restored=1
    wait_for 300 is_visible "Tarnwick" 1000 && id=$(visible_window "Tarnwick" 1000)
    both_back() {
        [ "$(as_root "${root_sql[@]}" -N -e "SELECT COUNT(*) FROM \`$first\`.city; SELECT COUNT(*) FROM \`$second\`.lineitem" 2> /dev/null | tr '\n' ' ')" = "2 40 " ]
    }
    if [ -n "$id" ] && painted_shot "$id" "$work/restore-start.png" &&
        choose_external "$id" "$file" "Databases in the chosen backup: $first, $second" "$log" \
            "$nav_x" "$nav_y" "$open_x" "$open_y" "$choose_x" "$choose_y"; then
        named=0
    fi
    if [ "$named" -eq 0 ]; then
        drawn_shot "$id" "$work/restore-named.png"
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

desktop_external_warning_check() {
    require_test_mariadb || return 1
    # The account could make every change the file asks for, so that nothing written tells.
    # The target is named from the file up to its first "_".
    local shop="tnwkshop$$" prod="tnwk_prod_$$" account="tnwk_warn_$$" secret="warn ing#3" granted="tnwk_granted_$$"
    local file="$work/${shop}_2026-12-14T15-07-09-123Z.sql" log="$work/warn-restore.log"
    as_root "${root_sql[@]}" -e "
        CREATE DATABASE \`$shop\`; CREATE TABLE \`$shop\`.orders (id INT PRIMARY KEY);
        INSERT INTO \`$shop\`.orders VALUES (1);
        CREATE DATABASE \`$prod\`; CREATE TABLE \`$prod\`.t (id INT PRIMARY KEY); INSERT INTO \`$prod\`.t VALUES (1);
        CREATE USER '$account'@'127.0.0.1' IDENTIFIED BY '$secret';
        GRANT ALL PRIVILEGES ON *.* TO '$account'@'127.0.0.1' WITH GRANT OPTION;" || return 1
    # A dump of one database, which loads into whatever database it is given, and two statements
    # beyond it.
    as_root mariadb-dump --no-defaults -h 127.0.0.1 -P "$TARNWICK_TEST_MYSQL_PORT" -u root "$shop" > "$file" || return 1
    printf '%s\n' "INSERT INTO $prod.t VALUES (2);" \
        "GRANT SELECT ON $prod.* TO '$granted'@'127.0.0.1' IDENTIFIED BY 'pw';" >> "$file"
    as_root "${root_sql[@]}" -e "DROP DATABASE \`$shop\`;" || return 1
    use_account "$account" "$secret" || return 1
    local spots
    spots=$(node "$root/tests/desktop/backups_layout.mjs" "$real_store" 1280 850 "$file" 2> "$work/warning-layout.log") || {
        cat "$work/warning-layout.log"
        return 1
    }
    local nav_x nav_y open_x open_y choose_x choose_y
    read -r nav_x nav_y open_x open_y choose_x choose_y _ <<< "$spots"
    # What the server holds of the file: the shop database, prod's rows, the granted account.
    written() {
        as_root "${root_sql[@]}" -N -e "SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = '$shop';
            SELECT COUNT(*) FROM \`$prod\`.t; SELECT COUNT(*) FROM mysql.user WHERE User = '$granted'" | tr '\n' ' '
    }

    HOME="$real_home" TARNWICK_CONSOLE_TO_STDOUT=1 "$real_program" > "$log" 2>&1 &
    local program_pid=$! id="" warned=1 before="" after=""
    wait_for 300 is_visible "Tarnwick" 1000 && id=$(visible_window "Tarnwick" 1000)
    if [ -n "$id" ] && painted_shot "$id" "$work/warning-start.png" &&
        choose_external "$id" "$file" "Warnings for the chosen backup: The file also writes into $prod, named in its statements. The file changes accounts: GRANT" "$log" \
            "$nav_x" "$nav_y" "$open_x" "$open_y" "$choose_x" "$choose_y"; then
        warned=0
        before=$(written)
        drawn_shot "$id" "$work/restore-warned.png"
        # Cancelled, as a user who reads the warning would.
        xdotool key Escape
    fi
    stop_program "$program_pid"
    after=$(written)
    as_root "${root_sql[@]}" -e "DROP DATABASE IF EXISTS \`$shop\`; DROP DATABASE IF EXISTS \`$prod\`;
        DROP USER IF EXISTS '$account'@'127.0.0.1'; DROP USER IF EXISTS '$granted'@'127.0.0.1';"
    [ "$warned" -eq 0 ] || { echo "     the dialog did not warn of $prod and the account change (see $log)"; return 1; }
    [ "$before" = "0 1 0 " ] || { echo "     written while the warning was shown (shop, prod rows, account): $before"; return 1; }
    [ "$after" = "0 1 0 " ] || { echo "     written after the cancel (shop, prod rows, account): $after"; return 1; }
}
check "with the front end: Restore External File of a one-database dump that writes another database and grants warns of both before anything is written" \
    desktop_external_warning_check

report
