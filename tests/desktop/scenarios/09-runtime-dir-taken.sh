#!/usr/bin/env bash
# Without XDG_RUNTIME_DIR, another user may take the fixed name /tmp/tarnwick-UID first: the
# program starts all the same in a private folder of its own, and a second launch still finds
# the first one there.
source "$(dirname "$0")/../lib.sh"

taken_uid=54322
taken_home="$work/home-taken"
mkdir -p "$taken_home"
chown "$taken_uid:$taken_uid" "$taken_home"
rm -rf "/tmp/tarnwick-$taken_uid" "/tmp/tarnwick-$taken_uid"-*
setpriv --reuid=65534 --regid=65534 --clear-groups mkdir -m700 "/tmp/tarnwick-$taken_uid"
as_taken_user() {
    env -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS HOME="$taken_home" \
        setpriv --reuid="$taken_uid" --regid="$taken_uid" --clear-groups "$@"
}
taken_socket() {  # the instance socket in the one fallback folder of the user
    local found
    found=$(compgen -G "/tmp/tarnwick-$taken_uid-*/com.tarnwick.app.instance") || return 1
    [ "$(wc -l <<< "$found")" -eq 1 ] && [ -S "$found" ] && [ "$(stat -c %u "$found")" = "$taken_uid" ]
}
taken_window() { xdotool search --onlyvisible --pid "$taken" --name '^Tarnwick$' > /dev/null 2>&1; }
# Started directly, not through the function: in the background a function runs in a subshell,
# and its pid is the subshell's, not the program's.
env -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS HOME="$taken_home" \
    setpriv --reuid="$taken_uid" --regid="$taken_uid" --clear-groups "$real_program" > "$work/taken.log" 2>&1 &
taken=$!
check "another user's /tmp/tarnwick-UID: the program shows its main window" wait_for 300 taken_window
check "another user's /tmp/tarnwick-UID: the instance socket is in a folder of the user's own" taken_socket
as_taken_user timeout 30 "$real_program" > "$work/taken-second.log" 2>&1
check "another user's /tmp/tarnwick-UID: a second launch hands over and ends with 0" test "$?" -eq 0
check "another user's /tmp/tarnwick-UID: the first program runs on" kill -0 "$taken"
kill -TERM "$taken"
check "another user's /tmp/tarnwick-UID: SIGTERM ends the program with exit code 0" ended_with "$taken" 0
rm -rf "/tmp/tarnwick-$taken_uid" "/tmp/tarnwick-$taken_uid"-*

report
