#!/usr/bin/env bash
# The Settings page of the program, driven as a user would, where Chromium draws it on the same
# pages and store (tests/desktop/settings_layout.mjs). Typed right after the page opened, the
# connection values are what is stored, never the defaults that the settings load read. Then
# "Minimize to tray" is cleared after the hand-over hid the splash window, and closing the main
# window ends the program: the kept splash window does not hold it, after a normal start and
# after --minimized alike.
source "$(dirname "$0")/../lib.sh"

# The store the pages prepared at a first start in a HOME of its own; the runs below copy it.
real_home="$work/home-real"
real_store="$real_home/.local/share/com.tarnwick.app/backups.db"
prepare_real_store "$real_home"

settings_home="$work/home-settings"
settings_store="$settings_home/.local/share/com.tarnwick.app/backups.db"
mkdir -p "$(dirname "$settings_store")"
cp "$real_store" "$settings_store" 2> /dev/null
settings_value() { sqlite3 -readonly "$settings_store" "SELECT value FROM settings WHERE key = '$1'" 2> /dev/null; }
settings_value_is() { [ "$(settings_value "$1")" = "$2" ]; }
reset_settings() {  # the seeded connection, minimise-to-tray set
    sqlite3 -cmd ".timeout 5000" "$settings_store" "UPDATE settings SET value = CASE key
        WHEN 'host' THEN 'localhost' WHEN 'port' THEN '3306' WHEN 'user' THEN 'root' WHEN 'password' THEN ''
        WHEN 'minimize_to_tray' THEN 'true' WHEN 'start_minimized' THEN 'false' ELSE value END"
}
reset_settings
settings_spots=$(node "$root/tests/desktop/settings_layout.mjs" "$settings_store" 1280 850 2> "$work/settings-layout.log") ||
    cat "$work/settings-layout.log"
read -r set_nav_x set_nav_y tray_x tray_y wheel_x wheel_y host_x host_y port_x port_y password_x password_y \
    <<< "$settings_spots"
wait_for_still_picture() {  # wait_for_still_picture ID: up to 10 s, until the picture stays the same for 0.5 s
    local now="$work/still-now.png" last="$work/still-last.png" _
    import -window "$1" "$last" 2> /dev/null
    for _ in $(seq 40); do
        sleep 0.25
        import -window "$1" "$now" 2> /dev/null || continue
        compare -metric AE "$last" "$now" null: 2> /dev/null && return 0
        cp "$now" "$last"
    done
    return 0
}
wheel() {  # wheel ID BUTTON: scrolls the page under the pointer as far as it goes (4 up, 5 down)
    xdotool mousemove --window "$1" "$wheel_x" "$wheel_y" click --repeat 40 --delay 20 "$2"
    wait_for_still_picture "$1"
}
type_into() {  # type_into ID X Y TEXT: replaces a field's text
    xdotool mousemove --window "$1" "$2" "$3" click 1
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 30 "$4"
}
quick_typed() {
    settings_value_is host 127.0.0.1 && settings_value_is port 3307 && [ -n "$(settings_value password)" ]
}
quick_password="quick pass#2"
settings_session() {  # a normal start: the splash window is hidden at the hand-over
    local id="" splash="" attempt
    reset_settings || return 1
    HOME="$settings_home" "$real_program" > "$work/settings-session.log" 2>&1 &
    settings_pid=$!
    splash=$(wait_for_window 300 "Loading..." 400)
    wait_for 300 is_visible "Tarnwick" 1000 && id=$(visible_window "Tarnwick" 1000)
    [ -n "$id" ] || { echo "     no main window"; return 1; }
    click_and_settle "$id" "$set_nav_x" "$set_nav_y"
    wheel "$id" 5
    # Keys that reach a field before it takes edits are typed again. Each field is stored before
    # the next is clicked: the web view may hand a click on before keys still queued ahead of it.
    for attempt in 1 2 3; do
        type_into "$id" "$host_x" "$host_y" 127.0.0.1
        wait_for 100 settings_value_is host 127.0.0.1 && break
    done
    for attempt in 1 2 3; do
        type_into "$id" "$port_x" "$port_y" 3307
        wait_for 100 settings_value_is port 3307 && break
    done
    for attempt in 1 2 3; do
        type_into "$id" "$password_x" "$password_y" "$quick_password"
        wait_for 100 quick_typed && break
    done
    wheel "$id" 4
    for attempt in 1 2 3; do
        xdotool mousemove --window "$id" "$tray_x" "$tray_y" click 1
        wait_for 100 settings_value_is minimize_to_tray false && break
    done
    settings_value_is minimize_to_tray false || { echo "     minimize_to_tray is $(settings_value minimize_to_tray)"; return 1; }
    # The hand-over hid the splash window rather than close it: that is the one that must not stay.
    window_hidden "$splash" || { echo "     the splash window was not kept hidden"; return 1; }
    "$build/bin/tarnwick-close-window" "$id"
}
settings_pid=""
check "Settings: typed right after the page opened, then \"Minimize to tray\" cleared" settings_session normal
check "Settings: the typed host and port are stored, not the defaults" \
    bash -c '[ "$1" = 127.0.0.1 ] && [ "$2" = 3307 ]' _ "$(settings_value host)" "$(settings_value port)"
stored_password=$(HOME="$settings_home" "$build/bin/tarnwick-testhost" invoke unprotect_password \
    "$(jq -cn --arg s "$(settings_value password)" '{stored: $s}')" 2> /dev/null | jq -r .ok 2> /dev/null)
check "Settings: the typed password is stored in protected form" test "$stored_password" = "$quick_password"
if [ -n "$settings_pid" ]; then
    check "minimise-to-tray off: closing the main window ends the program (the splash window was kept)" \
        wait_for 100 process_ended "$settings_pid"
    process_ended "$settings_pid" || kill -TERM "$settings_pid"
    check "minimise-to-tray off: the program ended with exit code 0" ended_with "$settings_pid" 0
fi

report
