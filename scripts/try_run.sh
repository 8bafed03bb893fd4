#!/usr/bin/env bash
# Tries ./run as a new user would, on a virtual X display: the window must open next to a
# running virtual reader, and closing the dialog must stop the reader and leave no process
# behind. Saves a screenshot of the window (default docs/screenshot.png).
#   scripts/try_run.sh [SCREENSHOT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
shot=${1:-docs/screenshot.png}

source scripts/lib.sh
sw_rerun_under_xvfb TRY_RUN_INNER "$0" "$shot"

log=$(mktemp)
./run </dev/null >"$log" 2>&1 &
run_pid=$!
fail() {
    echo "try_run: $*" >&2
    echo "---- ./run said:" >&2
    cat "$log" >&2
    sw_stop_processes "$run_pid"
    exit 1
}

sw_wait_for_window "$SW_MAIN_WINDOW" "$run_pid" ./run || fail "$SW_WHY"
window=$SW_WINDOW

children=$(pgrep -P "$run_pid" | tr '\n' ' ')
grep -q '^== a virtual T830+ reader is running' "$log" || fail "no virtual reader is announced"
com_link=$(sed -n 's/^ *COM[0-9]*: \([^ ]*\) -> .*/\1/p' "$log" | head -n 1)
[ -n "$com_link" ] && [ -e "$com_link" ] || fail "the reader's COM link is not there"
sw_save_window "$window" "$shot"

# Close the dialog from the keyboard: Escape ends it.
xdotool windowfocus --sync "$window" key Escape
status=0
wait "$run_pid" || status=$?
[ "$status" -eq 0 ] || fail "./run ended with status $status"
for pid in $children; do
    kill -0 "$pid" 2>/dev/null && fail "process $pid ($(cat /proc/"$pid"/comm 2>/dev/null)) is left behind"
done
[ -e "$com_link" ] && fail "the reader's COM link $com_link is left behind"
grep -q 'stopping the virtual reader' "$log" || fail "./run did not stop the reader"
echo "---- ./run said:"
cat "$log"
echo "try_run: the window opened next to the virtual reader; closing it stopped the reader and"
echo "left no process behind. Screenshot: $shot"
rm -f "$log"
