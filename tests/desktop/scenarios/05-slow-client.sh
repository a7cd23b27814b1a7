#!/usr/bin/env bash
# A same-user client that sends a byte a second and never finishes its launch holds nothing: a
# second launch still shows the main window, and the slow client is dropped after 2 s.
source "$(dirname "$0")/../lib.sh"

instance_socket="$XDG_RUNTIME_DIR/com.tarnwick.app.instance"
"$program" --minimized > "$work/slow-client.log" 2>&1 &
waiting=$!
wait_for 300 store_is main_done yes
(for _ in $(seq 30); do printf ' '; sleep 1; done) 2> /dev/null | socat -u - "UNIX-CONNECT:$instance_socket" 2> /dev/null &
slow_client=$!
slow_client_connected() { ss -xpH 2> /dev/null | grep -q "pid=$slow_client,"; }
wait_for 50 slow_client_connected
timeout 10 "$program" > "$work/slow-second.log" 2>&1
check "beside a slow client, a second launch shows the main window" wait_for 50 is_visible "Tarnwick" 1000
check "a client that has not sent its launch within 2 s is dropped" wait_for 50 process_ended "$slow_client"
kill "$slow_client" 2> /dev/null
kill -TERM "$waiting"
check "beside a slow client: SIGTERM ends the program with exit code 0" ended_with "$waiting" 0

report
