#!/usr/bin/env bash
# Without an absolute folder for the app data, start-up stops before any window.
source "$(dirname "$0")/../lib.sh"

no_data_dir=$(env -u XDG_DATA_HOME HOME=relative/home setpriv --reuid=54321 --regid=54321 --clear-groups \
    "$real_program" 2>&1 > /dev/null)
no_data_dir_status=$?
check "without an app-data folder the program ends with exit code 101" test "$no_data_dir_status" -eq 101
check "without an app-data folder the program says why" grep -q \
    "^Failed to get app data dir: HOME (relative/home) is not absolute and the user 54321 has no passwd entry" \
    <<< "$no_data_dir"

report
