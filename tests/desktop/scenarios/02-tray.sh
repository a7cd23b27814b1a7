#!/usr/bin/env bash
# The tray: a right click opens the menu without showing the main window, a left click shows it,
# and the menu's exit item ends the program with exit code 0.
source "$(dirname "$0")/../lib.sh"

tray_icon() {  # the mapped icon window of the program inside the tray
    local id
    for id in $(xdotool search --name "^Tarnwick\$" 2>/dev/null); do
        local info
        info=$(xwininfo -id "$id")
        if grep -q IsViewable <<< "$info" && [ "$(awk '/Width:/ {print $2}' <<< "$info")" -lt 100 ]; then
            echo "$id"
            return 0
        fi
    done
    return 1
}
menu_open() {  # a mapped pop-up (override-redirect) window, tall enough for the menu; its title
    # is not always set yet on the first pop-up, so any mapped pop-up of that size counts
    local id
    for id in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do
        local info
        info=$(xwininfo -id "$id")
        grep -q "Override Redirect State: yes" <<< "$info" && [ "$(awk '/Height:/ {print $2}' <<< "$info")" -gt 50 ] &&
            return 0
    done
    return 1
}
"$program" --minimized > "$work/tray.log" 2>&1 &
in_tray=$!
wait_for 600 tray_icon > /dev/null
icon=$(tray_icon)
check "the tray icon is in the notification area" test -n "$icon"
if [ -n "$icon" ]; then
    wait_for 300 test -f "$store"
    # The pointer rests on the icon before the click, as a person's would; a click that the tray
    # host swallowed while the icon was still settling is given again.
    right_click_opens_menu() {
        local attempt
        for attempt in 1 2 3; do
            xdotool mousemove --window "$icon" 10 10
            sleep 0.5
            xdotool click 3
            wait_for 50 menu_open && return 0
            xdotool key Escape
        done
        return 1
    }
    check "a right click opens the tray menu" right_click_opens_menu
    check "a right click does not show the main window" not_visible "Tarnwick" 1000
    xdotool key Escape
    sleep 0.3
    xdotool mousemove --window "$icon" 10 10 click 1
    check "a left click shows the main window" wait_for 50 is_visible "Tarnwick" 1000
    xdotool mousemove --window "$icon" 10 10 click 3
    wait_for 30 menu_open
    # Past the disabled status line and "Show Tarnwick" to "Exit Tarnwick".
    xdotool key Down Down Return
    check "the tray's exit item ends the program with exit code 0" ended_with "$in_tray" 0
else
    stop_program "$in_tray"
fi

report
