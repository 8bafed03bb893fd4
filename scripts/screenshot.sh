#!/usr/bin/env bash
# Renders Stripewright's main window under a virtual X display (Xvfb) and saves it as a PNG.
#   scripts/screenshot.sh [OUTPUT.png] [PROGRAM]
# Defaults: docs/screenshot.png and build/app/stripewright. With SCREENSHOT_INNER set, runs
# the part that needs the display (used by itself through xvfb-run).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
program=${2:-build/app/stripewright}

source scripts/lib.sh

if [ -z "${SCREENSHOT_INNER:-}" ]; then
    [ -x "$program" ] || { echo "screenshot: $program is not built" >&2; exit 1; }
fi
sw_rerun_under_xvfb SCREENSHOT_INNER "$0" "$out" "$program"

"$program" &
pid=$!
trap 'sw_stop_processes "$pid"' EXIT

sw_wait_for_window "$SW_MAIN_WINDOW" "$pid" "$program" 50 || { echo "screenshot: $SW_WHY" >&2; exit 1; }
sw_save_window "$SW_WINDOW" "$out"
echo "screenshot: $out"
