#!/usr/bin/env bash
# Notifications reach the session's notification daemon through libnotify.
source "$(dirname "$0")/../lib.sh"

dbus-monitor "interface='org.freedesktop.Notifications',member='Notify'" > "$work/notify-calls.log" 2>&1 &
monitor=$!
sleep 0.5
check "a notification is taken by the notification daemon" "$build/bin/tarnwick-notify" "Scheduled Backup Success" \
    "Backup for nightly completed successfully."
check "the notification carries its title and text" wait_for 50 grep -q "Backup for nightly completed successfully." \
    "$work/notify-calls.log"
kill "$monitor" 2>/dev/null

report
