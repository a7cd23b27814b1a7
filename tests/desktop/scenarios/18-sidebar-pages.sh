#!/usr/bin/env bash
# The Environment and Schedules pages, each opened from the sidebar of the real program as a user
# would: the window's picture changes to the page's and keeps real content. The Environment page
# sees drives of its own, with nothing installed.
source "$(dirname "$0")/../lib.sh"

# The pages prepared this HOME's store at a first start, as before every run below.
real_home=$HOME
real_store=$store
prepare_real_store "$real_home"

sidebar_spots=$(node "$root/tests/desktop/sidebar_layout.mjs" 1280 850 Environment Schedules 2> "$work/sidebar.log") ||
    cat "$work/sidebar.log"
pictures_differ() { ! compare -metric AE "$1" "$2" null: 2> /dev/null; }
desktop_page_check() {  # desktop_page_check X Y NAME: clicks the link, then compares the pictures
    [ -n "$1" ] && [ -n "$id" ] || return 1
    import -window "$id" "$work/before-$3.png" 2> /dev/null || return 1
    click_and_settle "$id" "$1" "$2"
    painted_shot "$id" "$work/page-$3.png" && pictures_differ "$work/before-$3.png" "$work/page-$3.png"
}
mkdir -p "$work/page-drives/c"
TARNWICK_DRIVES="C=$work/page-drives/c" HOME="$real_home" TARNWICK_CONSOLE_TO_STDOUT=1 "$real_program" \
    > "$work/real-pages.log" 2>&1 &
pages_run=$!
id=""
wait_for 300 is_visible "Tarnwick" 1000 && id=$(visible_window "Tarnwick" 1000)
# The dashboard drawn first, so the clicks meet a settled window.
[ -n "$id" ] && painted_shot "$id" "$work/pages-start.png"
read -r env_x env_y <<< "$(sed -n 1p <<< "$sidebar_spots")"
read -r sched_x sched_y <<< "$(sed -n 2p <<< "$sidebar_spots")"
check "with the front end: the Environment page opens from the sidebar and draws" desktop_page_check "$env_x" "$env_y" environment
check "with the front end: the Schedules page opens from the sidebar and draws" desktop_page_check "$sched_x" "$sched_y" schedules
# WebKit writes the pages' console lines to the log (TARNWICK_CONSOLE_TO_STDOUT=1); a page error
# is a "CONSOLE JS ERROR" line.
check "with the front end: no page error while the pages were open" \
    bash -c '! grep -E "CONSOLE JS ERROR|Uncaught|TypeError|ReferenceError|SyntaxError|pageerror" "$1"' _ "$work/real-pages.log"
kill -TERM "$pages_run"
check "with the front end: the program with its pages ends with exit code 0" ended_with "$pages_run" 0

report
