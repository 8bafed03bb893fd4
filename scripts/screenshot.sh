#!/usr/bin/env bash
# Renders Stripewright's main window under a virtual X display (Xvfb) and saves it as a PNG.
#   scripts/screenshot.sh [OUTPUT.png] [PROGRAM]
# Defaults: docs/screenshot.png and build/app/stripewright. With SCREENSHOT_INNER set, runs
# the part that needs the display (used by itself through xvfb-run).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
program=${2:-build/app/stripewright}

if [ -z "${SCREENSHOT_INNER:-}" ]; then
    [ -x "$program" ] || { echo "screenshot: $program is not built" >&2; exit 1; }
    exec env SCREENSHOT_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" "$0" "$out" "$program"
fi

title="Stripewright v1_0"
"$program" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

window=""
for _ in $(seq 1 100); do
    window=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$title\"" 'index($0, t) { print $1; exit }')
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "screenshot: the program ended early" >&2; exit 1; }
    sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: no window titled '$title' appeared" >&2; exit 1; }
sleep 1 # let it paint
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "screenshot: $out"
