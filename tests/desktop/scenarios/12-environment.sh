#!/usr/bin/env bash
# The local-environment detection through the program's page bridge, on drives of our own: XAMPP
# on C:, nothing on D:.
source "$(dirname "$0")/../lib.sh"

drives="$work/drives"
mkdir -p "$drives/c/xampp/mysql/data/mysql" "$drives/d"
touch "$drives/c/xampp/xampp-control.exe"
TARNWICK_DRIVES="C=$drives/c;D=$drives/d" XDG_CONFIG_HOME="$work/config-env" "$program" --minimized \
    > "$work/environment.log" 2>&1 &
environment=$!
wait_for 300 store_is main_done yes
check "detect_xampp_data_path answers XAMPP's data folder" store_is data_path "\"$drives/c/xampp/mysql/data\""
check "get_detected_environments answers XAMPP alone" store_is environments '{"laragon":false,"xampp":true,"wamp":false}'
stop_program "$environment"

report
