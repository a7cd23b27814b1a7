#!/usr/bin/env bash
# A verification clicked on the Backups page, of the program's own backup of a database that has
# an event (with a trigger and a procedure, as real dumps have them in DELIMITER blocks): the
# private server takes the event as the live one does, and the row is stored as verified. Where to
# click is measured in Chromium on the same pages and store (tests/desktop/verify_layout.mjs).
source "$(dirname "$0")/../lib.sh"

# The pages prepared this HOME's store at a first start, as before the run below.
real_home=$HOME
real_store=$store
prepare_real_store "$real_home"

desktop_verify_event_check() {
    require_test_mariadb || return 1
    [ -x "$build/bin/tarnwick-testhost" ] || { echo "     no $build/bin/tarnwick-testhost"; return 1; }
    local name="tnwk_devent_$$" file="$work/event-backups/tnwk_devent.sql" password
    password=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE")
    # Made in the database, unqualified, as an application makes them: a dump keeps a trigger's
    # text as it was written.
    MYSQL_PWD=$password "${root_sql[@]}" -e "CREATE DATABASE \`$name\`;" || return 1
    MYSQL_PWD=$password "${root_sql[@]}" -D "$name" -e "
        CREATE TABLE visits (id INT PRIMARY KEY, seen DATETIME);
        INSERT INTO visits VALUES (1, NOW()), (2, NOW());
        CREATE TRIGGER visits_seen BEFORE INSERT ON visits
            FOR EACH ROW SET NEW.seen = COALESCE(NEW.seen, NOW());
        CREATE PROCEDURE forget() DELETE FROM visits WHERE seen < NOW() - INTERVAL 30 DAY;
        CREATE EVENT nightly ON SCHEDULE EVERY 1 DAY DO DELETE FROM visits WHERE id < 0;" || return 1
    mkdir -p "$(dirname "$file")"
    # The backup as the Databases page makes it, through the program's own command.
    local made
    made=$(HOME="$real_home" "$build/bin/tarnwick-testhost" invoke run_backup "$(jq -cn \
        --arg port "$TARNWICK_TEST_MYSQL_PORT" --arg password "$password" --arg name "$name" --arg file "$file" \
        '{host: "127.0.0.1", port: ($port | tonumber), user: "root", password: $password, databases: [$name], destPath: $file}')")
    MYSQL_PWD=$password "${root_sql[@]}" -e "DROP DATABASE IF EXISTS \`$name\`;"
    jq -e 'has("ok")' <<< "$made" > /dev/null || { echo "     the backup failed: $made"; return 1; }
    grep -q "CREATE.*EVENT \`nightly\`" "$file" || { echo "     the backup holds no event"; return 1; }
    local id
    store_connection "$real_store" root "$password" || return 1
    id=$(history_row "$real_store" "$name" "[\"$name\"]" "$file") || return 1
    local spots nav_x nav_y verify_x verify_y
    spots=$(node "$root/tests/desktop/verify_layout.mjs" "$real_store" 1280 850 "$id" 2> "$work/backups-layout.log") || {
        cat "$work/backups-layout.log"
        return 1
    }
    read -r nav_x nav_y verify_x verify_y <<< "$spots"

    HOME="$real_home" "$real_program" > "$work/real-verify-event.log" 2>&1 &
    local program_pid=$! window="" attempt good=1
    verification() { sqlite3 -readonly "$real_store" "SELECT is_verified || ' ' || verification_message FROM backups WHERE id = $id AND verification_message IS NOT NULL" 2>/dev/null; }
    verification_started() { compgen -G "$XDG_RUNTIME_DIR/tarnwick-verify-*" > /dev/null || [ -n "$(verification)" ]; }
    verification_stored() { [ -n "$(verification)" ]; }
    wait_for 300 is_visible "Tarnwick" 1000 && window=$(visible_window "Tarnwick" 1000)
    if [ -n "$window" ]; then
        # A click that lands while the page is still drawing is given again.
        for attempt in 1 2 3; do
            click_and_settle "$window" "$nav_x" "$nav_y"
            xdotool mousemove --window "$window" "$verify_x" "$verify_y" click 1
            if wait_for 100 verification_started; then good=0; break; fi
        done
        # Off the button, so that its hover title does not cover the page in the screenshot.
        xdotool mousemove --window "$window" 700 600
    fi
    local why=""
    [ "$good" -eq 0 ] || why="the verification did not start after three clicks"
    [ "$good" -eq 0 ] && { wait_for 1800 verification_stored || { good=1; why="no result after 180 s"; }; }
    # The page as the user sees it once the answer's toast is drawn.
    if [ "$good" -eq 0 ]; then
        import -window "$window" "$work/verify-stored.png" 2> /dev/null
        settle_after "$window" "$work/verify-stored.png"
        import -window "$window" "$work/verify-event.png" 2> /dev/null
    fi
    local stored
    stored=$(verification)
    stop_program "$program_pid"
    [ "$good" -eq 0 ] || { echo "     no verification stored for row $id ($why; screen in $work/verify-event.png)"; return 1; }
    [ "$stored" = "1 Verification successful. Restored 1 tables." ] || { echo "     stored: $stored"; return 1; }
}
check "with the front end: the program's backup of a database with an event verifies on the Backups page" \
    desktop_verify_event_check

report
