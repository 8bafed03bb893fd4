#!/usr/bin/env bash
# Tries ./run as a new user would, on a virtual X display: the window must open next to a
# running virtual reader, and closing the dialog must stop the reader and leave no process
# behind. Saves a screenshot of the window (default docs/screenshot.png).
#   scripts/try_run.sh [SCREENSHOT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
shot=${1:-docs/screenshot.png}

if [ -z "${TRY_RUN_INNER:-}" ]; then
    exec env TRY_RUN_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" "$0" "$shot"
fi

log=$(mktemp)
./run </dev/null >"$log" 2>&1 &
run_pid=$!
fail() {
    echo "try_run: $*" >&2
    echo "---- ./run said:" >&2
    cat "$log" >&2
    kill "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
    exit 1
}

window=""
for _ in $(seq 1 3000); do # building may come first
    window=$(xdotool search --name '^Stripewright v1_0$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$run_pid" 2>/dev/null || fail "./run ended before a window opened"
    sleep 0.2
done
[ -n "$window" ] || fail "no window opened"

children=$(pgrep -P "$run_pid" | tr '\n' ' ')
grep -q '^== a virtual T830+ reader is running' "$log" || fail "no virtual reader is announced"
com_link=$(sed -n 's/^ *COM[0-9]*: \([^ ]*\) -> .*/\1/p' "$log" | head -n 1)
[ -n "$com_link" ] && [ -e "$com_link" ] || fail "the reader's COM link is not there"
sleep 1
mkdir -p "$(dirname "$shot")"
import -window "$window" "$shot"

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
