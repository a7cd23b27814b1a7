#!/usr/bin/env bash
# A page opened from the sidebar of the real program, clicked where Chromium draws the link on the
# same pages and store (tests/desktop/page_layout.mjs): the page's button shows where and in
# the colour Chromium draws it, and the web view writes no error to its console (standard output,
# with TARNWICK_CONSOLE_TO_STDOUT=1).
source "$(dirname "$0")/../lib.sh"

# The pages prepared this HOME's store at a first start, as before every run below.
real_home=$HOME
real_store=$store
prepare_real_store "$real_home"

pixel_at() {  # pixel_at FILE X Y: "R G B"
    convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info: 2> /dev/null
}
close_colours() {  # close_colours "R G B" "R G B": each channel within 3
    local a b i
    read -ra a <<< "$1"
    read -ra b <<< "$2"
    [ "${#a[@]}" -eq 3 ] && [ "${#b[@]}" -eq 3 ] || return 1
    for i in 0 1 2; do [ $((a[i] - b[i])) -le 3 ] && [ $((b[i] - a[i])) -le 3 ] || return 1; done
}
drawn_page_check() {  # drawn_page_check LINK BUTTON
    local link=$1 button=$2 spots nav_x nav_y button_x button_y id="" good=1
    local log="$work/real-$link.log" shot="$work/real-$link.png" chromium_shot="$work/chromium-$link.png"
    spots=$(node "$root/tests/desktop/page_layout.mjs" "$real_store" 1280 850 "$link" "$button" "$chromium_shot" \
        2> "$work/layout-$link.log") || {
        cat "$work/layout-$link.log"
        return 1
    }
    read -r nav_x nav_y button_x button_y <<< "$spots"
    local colour
    colour=$(pixel_at "$chromium_shot" "$button_x" "$button_y")
    button_shown() { painted_shot "$id" "$shot" && close_colours "$(pixel_at "$shot" "$button_x" "$button_y")" "$colour"; }
    HOME="$real_home" TARNWICK_CONSOLE_TO_STDOUT=1 "$real_program" > "$log" 2>&1 &
    local program_pid=$! attempt
    wait_for 300 is_visible "Tarnwick" 1000 && id=$(visible_window "Tarnwick" 1000)
    if [ -n "$id" ] && painted_shot "$id" "$shot"; then
        # A click that lands while the page is still drawing is given again.
        for attempt in 1 2 3; do
            click_and_settle "$id" "$nav_x" "$nav_y"
            # Measured on the settled page: the port cards answer first, which a loaded machine
            # takes a while for.
            if wait_for 300 button_shown; then good=0; break; fi
        done
    fi
    stop_program "$program_pid"
    [ "$good" -eq 0 ] || { echo "     no \"$button\" in $colour at $button_x,$button_y in $shot"; return 1; }
    ! grep -E "CONSOLE (JS )?ERROR" "$log"
}
check "with the front end: the Diagnostics page opened from the sidebar draws, with no page error" \
    drawn_page_check Diagnostics "Check Port"

report
