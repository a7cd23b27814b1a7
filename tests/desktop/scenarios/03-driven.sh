#!/usr/bin/env bash
# The installer's downloads come from a loopback HTTPS server whose certificate, and the code
# signature of its installer, per-run authorities vouch for; the program trusts them through
# SSL_CERT_FILE, as the system's bundle is read otherwise.
source "$(dirname "$0")/../lib.sh"

served="$work/served"
mkdir -p "$served/downloads"
"$build/bin/tarnwick-install-server" "$served" "$work" > "$work/https.log" 2>&1 &
https_server=$!
wait_for 300 test -s "$work/https.port" || cat "$work/https.log"
https_base="https://127.0.0.1:$(cat "$work/https.port" 2> /dev/null)"
serve_setup() {  # serve_setup INSTALLER: the setup document and the Laragon installer it names
    cp "$1" "$served/downloads/laragon.exe"
    printf '{"laragon":{"url":"%s/downloads/laragon.exe","version":"6.0"},"php":{"url":"%s/downloads/php.zip","version":"8.3.0"},"phpmyadmin":{"url":"%s/downloads/phpmyadmin.zip","version":"5.2.1"}}' \
        "$https_base" "$https_base" "$https_base" > "$served/downloads/setup-config.json"
}

# Calls through the page bridge of a shown main window, sent by the suite's driver.
make_probe_calls

SSL_CERT_FILE="$work/trust.pem" TARNWICK_PROBE_DRIVER="$probe_driver" "$program" > "$work/driven.log" 2>&1 &
driven=$!
check "driven: the main window appears" wait_for 300 is_visible "Tarnwick" 1000
wait_for 50 geometry_now_is "Tarnwick" 1000 "1280x850+320+115"
# The size mode switched on the shown window: centred with its new size, in both directions.
check "apply_window_size \"fixed\" answers null" test "$(probe_call main apply_window_size '{"mode":"fixed"}')" = '{"ok":null}'
check "\"fixed\" on the shown window: 1024x768, centred" geometry_becomes "Tarnwick" 1000 "1024x768+448+156"
check "apply_window_size \"suitable\" answers null" test "$(probe_call main apply_window_size '{"mode":"suitable"}')" = '{"ok":null}'
check "\"suitable\" on the shown window: 1280x850, centred" geometry_becomes "Tarnwick" 1000 "1280x850+320+115"
# A raw copy runs the copy stand-in, which the program finds first on its own PATH.
raw_source="$work/raw-source/shop"
mkdir -p "$raw_source/nested folder"
head -c 300000 /dev/urandom > "$raw_source/ibdata1"
: > "$raw_source/empty.frm"
printf 'a b\n' > "$raw_source/nested folder/t 1.ibd"
# No server answers on port 1, so the folder's own files tell its tables (none at its top is InnoDB's).
raw_answer=$(probe_call main run_raw_backup "{\"host\": \"127.0.0.1\", \"port\": 1, \"user\": \"root\", \"password\": \"\", \"sourceDir\": \"$raw_source\", \"destDir\": \"$work/raw-copy\"}")
check "a raw copy through the page bridge succeeds" \
    test "$raw_answer" = "{\"ok\":\"Raw backup of $raw_source completed successfully.\"}"
[ "$raw_answer" = "{\"ok\":\"Raw backup of $raw_source completed successfully.\"}" ] || echo "     answered $raw_answer"
check "the raw copy holds the folder byte for byte" diff -r "$raw_source" "$work/raw-copy"
# check_port_status runs the netstat and tasklist stand-ins the program finds first on its PATH:
# the run's MariaDB server owns its port, as its pid file says.
if [ -n "${TARNWICK_TEST_MYSQL_PORT:-}" ] && [ -f "${TARNWICK_TEST_MYSQL_PID_FILE:-}" ]; then
    port_expected=$(printf '{"ok":{"port":%s,"is_in_use":true,"process_name":"mariadbd","pid":%s}}' \
        "$TARNWICK_TEST_MYSQL_PORT" "$(tr -d '\n' < "$TARNWICK_TEST_MYSQL_PID_FILE")")
    port_answer=$(probe_call main check_port_status "{\"port\": $TARNWICK_TEST_MYSQL_PORT}")
    check "check_port_status names the server that owns its port" test "$port_answer" = "$port_expected"
    [ "$port_answer" = "$port_expected" ] || echo "     answered $port_answer, expected $port_expected"
else
    check "the run's MariaDB server is known to the suite (its port and pid file)" false
fi
# The installer's commands in the program: an address that is not https is refused before any
# request is sent, and a cancel answers at once.
install_answer=$(probe_call main start_one_click_install '{"configUrl":"http://127.0.0.1:9/setup.json"}')
install_expected='{"error":"error sending request for url (http://127.0.0.1:9/setup.json): only https addresses are allowed"}'
check "start_one_click_install refuses an address that is not https" test "$install_answer" = "$install_expected"
[ "$install_answer" = "$install_expected" ] || echo "     answered $install_answer"
check "cancel_install answers null" test "$(probe_call main cancel_install '{}')" = '{"ok":null}'
# A real install over HTTPS: the signed installer is downloaded whole and its signature verified
# in the program, and then it cannot start, since no Windows executable runs here.
download_folder="$XDG_RUNTIME_DIR/tarnwick_installer"
serve_setup "$work/signed.exe"
install_answer=$(probe_call main start_one_click_install "{\"configUrl\":\"$https_base/downloads/setup-config.json\"}")
install_expected='{"error":"Failed to start installer: Exec format error (os error 8)"}'
check "an install downloads and verifies the signed installer over HTTPS" test "$install_answer" = "$install_expected"
[ "$install_answer" = "$install_expected" ] || echo "     answered $install_answer"
check "the downloaded installer is kept whole for the next attempt" cmp -s "$work/signed.exe" "$download_folder/laragon_installer.exe"
# An installer without a signature never runs, and is not kept.
rm -rf "$download_folder"
serve_setup "$work/unsigned.exe"
install_answer=$(probe_call main start_one_click_install "{\"configUrl\":\"$https_base/downloads/setup-config.json\"}")
install_expected='{"error":"The signature of the Laragon installer did not verify"}'
check "an unsigned installer is refused" test "$install_answer" = "$install_expected"
[ "$install_answer" = "$install_expected" ] || echo "     answered $install_answer"
check "the refused installer is deleted" test ! -e "$download_folder/laragon_installer.exe"
kill "$https_server" 2> /dev/null
kill -TERM "$driven"
check "driven: SIGTERM ends the program with exit code 0" ended_with "$driven" 0

report
