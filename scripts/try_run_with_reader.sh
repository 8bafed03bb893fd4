#!/usr/bin/env bash
# Tries ./run on a virtual X display as a user with a serial reader plugged in: a virtual reader
# started apart from ./run (at 57600 bit/s, as a reader set to another rate would be) is linked
# as COM2 in a user device map of its own, so to ./run it is a device on a serial port. ./run must
# find it with the probe, open the dialog without starting a virtual reader of its own, and end
# when the dialog closes. COM1, COM3 and COM4 lead nowhere, so this machine's own serial ports
# are left alone.
#   scripts/try_run_with_reader.sh
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib.sh
sw_rerun_under_xvfb TRY_RUN_INNER "$0"

work=$(mktemp -d)
mkdir -m 700 "$work/reader-map"
mkdir -p "$work/config/stripewright/dosdevices"
log="$work/run.log"
mkfifo "$work/reader-input"
exec 3<>"$work/reader-input"
sim_pid=""
run_pid=""
finish() {
    sw_stop_processes "$run_pid" "$sim_pid"
    rm -rf "$work"
}
trap finish EXIT
fail() {
    echo "try_run_with_reader: $*" >&2
    echo "---- ./run said:" >&2
    cat "$log" >&2 || true
    exit 1
}

cmake --build build --target t830-sim >/dev/null 2>&1 ||
    { cmake -S . -B build -G Ninja -DSW_BUILD_UI=ON >/dev/null && cmake --build build --target t830-sim; }
./build/sim/t830-sim --device-map "$work/reader-map" --com 7 --baud 57600 <"$work/reader-input" \
    >"$work/reader.log" 2>&1 &
sim_pid=$!
sw_wait_for_line "$work/reader.log" '^ready$' "$sim_pid" || true
tty=$(readlink "$work/reader-map/dosdevices/com7") || fail "the reader did not start"
ln -s "$tty" "$work/config/stripewright/dosdevices/com2"
for n in 1 3 4; do
    ln -s /nonexistent "$work/config/stripewright/dosdevices/com$n"
done

XDG_CONFIG_HOME="$work/config" ./run </dev/null >"$log" 2>&1 &
run_pid=$!
sw_wait_for_window "$SW_MAIN_WINDOW" "$run_pid" ./run || fail "$SW_WHY"
window=$SW_WINDOW
grep -q 'Result: a T830+ is reachable over COM2 at 57600 bit/s' "$log" ||
    fail "the probe did not find the reader on COM2"
grep -q '^== a T830+ reader is reachable' "$log" || fail "./run did not say it found a reader"
grep -q 'virtual T830+ reader is running' "$log" && fail "./run started a virtual reader anyway"
for pid in $(pgrep -P "$run_pid"); do
    [ "$(cat /proc/"$pid"/comm)" = t830-sim ] && fail "./run started t830-sim"
done

xdotool windowfocus --sync "$window" key Escape
status=0
wait "$run_pid" || status=$?
run_pid=""
[ "$status" -eq 0 ] || fail "./run ended with status $status"
echo "---- ./run said:"
cat "$log"
echo "try_run_with_reader: ./run found the reader on COM2 at 57600 bit/s and opened the dialog"
echo "for it without a virtual reader of its own."
