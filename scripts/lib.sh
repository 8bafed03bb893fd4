# shellcheck shell=bash
# Shell helpers shared by ./run and the scripts here. Source it; it only defines functions and
# the main window's title.

# The title of the main dialog, as a regular expression for xdotool.
# shellcheck disable=SC2034 # for the scripts that source this
SW_MAIN_WINDOW='^Stripewright v1_0$'

# Text from outside (a log that names paths and devices) as the tools show such text: control
# characters escaped ("\e", "\x07"), each line cut after 1000 bytes with "...".
#   sw_shown < FILE
sw_shown() {
    perl -pe 'chomp; s/\e/\\e/g; s/\t/\\t/g; s/\r/\\r/g; s/([\x00-\x1f\x7f])/sprintf("\\x%02X", ord($1))/ge;
              $_ = substr($_, 0, 1000) . "..." if length($_) > 1000; $_ .= "\n"'
}

# Runs the calling script again under a virtual X display, unless this is already that run:
# the variable named by $1 marks it.
#   sw_rerun_under_xvfb MARKER "$0" ARGUMENTS...
sw_rerun_under_xvfb() {
    local marker=$1
    shift
    [ -n "${!marker:-}" ] && return 0
    exec env "$marker=1" xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" "$@"
}

# Whether the display DISPLAY or WAYLAND_DISPLAY names answers; when neither does, says on
# stderr which was tried and returns 1. Before anything is built, so only the shell's means:
# the display server's socket must be there (a local X display), or take a connection (TCP).
sw_display_reachable() {
    local why=() display=${DISPLAY:-} wayland=${WAYLAND_DISPLAY:-}
    if [ -n "$wayland" ]; then
        local path=$wayland
        [ "${path:0:1}" = / ] || path="${XDG_RUNTIME_DIR:-}/$wayland"
        [ -S "$path" ] && return 0
        why+=("cannot open the Wayland display '$wayland' (WAYLAND_DISPLAY): no socket at $path")
    fi
    if [ -n "$display" ]; then
        local host=${display%:*} rest=${display##*:}
        local number=${rest%%.*}
        if ! [[ $number =~ ^[0-9]+$ ]] || [ "$host" = "$display" ]; then
            why+=("cannot understand the display '$display' (DISPLAY)")
        elif [ -z "$host" ] || [ "$host" = unix ]; then
            [ -S "/tmp/.X11-unix/X$number" ] && return 0
            why+=("cannot open the display '$display' (DISPLAY): no socket at /tmp/.X11-unix/X$number")
        elif timeout 5 bash -c "exec 9<>/dev/tcp/$host/$((6000 + number))" 2>/dev/null; then
            return 0
        else
            why+=("cannot open the display '$display' (DISPLAY): nothing answers at $host port $((6000 + number))")
        fi
    fi
    if [ ${#why[@]} -eq 0 ]; then
        echo "There is no display here: DISPLAY and WAYLAND_DISPLAY are both empty." >&2
    else
        local line
        for line in "${why[@]}"; do
            echo "Stripewright $line." >&2
        done
    fi
    return 1
}

# Ends the given processes and waits for each; empty ids and processes already gone are
# passed over.
sw_stop_processes() {
    local pid
    for pid in "$@"; do
        if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
    done
    for pid in "$@"; do
        if [ -n "$pid" ]; then wait "$pid" 2>/dev/null || true; fi
    done
}

# Waits up to TENTHS tenths of a second for a line of FILE that matches the grep pattern, while
# process PID runs. Returns 0 once there is one, 1 when the process ended without it, 2 when
# the time ran out.
#   sw_wait_for_line FILE PATTERN PID [TENTHS]
sw_wait_for_line() {
    local file=$1 pattern=$2 pid=$3 tenths=${4:-100}
    local _
    for _ in $(seq 1 "$tenths"); do
        grep -q "$pattern" "$file" 2>/dev/null && return 0
        if ! kill -0 "$pid" 2>/dev/null; then
            grep -q "$pattern" "$file" 2>/dev/null && return 0
            return 1
        fi
        sleep 0.1
    done
    grep -q "$pattern" "$file" 2>/dev/null || return 2
}

# Sets SW_WINDOW to the id of the first window whose name matches the regular expression, once
# one is open, while process PID (called NAME in messages) runs. Otherwise fails with SW_WHY
# set. Waits 10 minutes by default, since building may come first. (It runs in the calling
# shell, never in $(...), so that the process it watches is that shell's child.)
#   sw_wait_for_window REGEX PID NAME [FIFTHS_OF_A_SECOND]
# shellcheck disable=SC2034 # SW_WINDOW and SW_WHY are for the caller
sw_wait_for_window() {
    local regex=$1 pid=$2 name=$3 fifths=${4:-3000} _
    SW_WINDOW=""
    SW_WHY=""
    for _ in $(seq 1 "$fifths"); do
        SW_WINDOW=$(xdotool search --name "$regex" 2>/dev/null | head -n 1 || true)
        [ -n "$SW_WINDOW" ] && return 0
        if ! kill -0 "$pid" 2>/dev/null; then
            SW_WHY="$name ended before a window opened"
            return 1
        fi
        sleep 0.2
    done
    SW_WHY="no window of $name opened"
    return 1
}

# Saves window WINDOW as the PNG file OUT, after a moment for it to paint.
sw_save_window() {
    local window=$1 out=$2
    sleep 1
    mkdir -p "$(dirname "$out")"
    import -window "$window" "$out"
}
