#!/usr/bin/env bash
# Runs the layering check on a small tree that follows every rule (it must pass), then on copies
# of it with wrong includes added (each must fail, naming exactly those files, lines and rules).
set -uo pipefail

check=${1:?usage: check_layering_test.sh path/to/check_layering.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    ((++failures))
}

# A file whose first line is a comment and whose includes follow it.
write() { # path, include lines...
    local path=$1
    shift
    mkdir -p "$(dirname "$path")"
    {
        echo "// $path"
        printf '%s\n' "$@"
    } >"$path"
}

# Every kind of include the rules allow, in every folder they cover.
make_clean_tree() { # dir
    local d=$1
    write "$d/app/Dlg.h" '#include "res/resource.h"' '#include "platform/afx/ui/afxui.h"'
    write "$d/app/Dlg.cpp" '#include "app/Dlg.h"' '#include "link/ReaderLink.h"' '#include <vector>'
    write "$d/actions/Act.cpp" '#include "app/Dlg.h"' '#include "actions/States.h"' \
        '#include "link/ReaderLink.h"' '#include "protocol/Frames.h"' '#include <queue>'
    write "$d/link/ReaderLink.cpp" '#include "ReaderLink.h"' '#include "protocol/Frames.h"' \
        '#include "platform/win32/win32.h"' '#include "platform/afx/afx.h"'
    write "$d/protocol/Frames.cpp" '#include "protocol/Frames.h"' '#include <cstdint>' \
        '#include <string>'
    write "$d/res/MainDialog.cpp" '#include "res/resource.h"' '#include "platform/afx/ui/resources.h"'
    write "$d/platform/win32/comm.cpp" '#include "platform/win32/comm.h"' '#include <termios.h>' \
        '#include <sys/ioctl.h>' '#include <unistd.h>'
    write "$d/platform/afx/cwinthread.cpp" '#include "platform/afx/cwinthread.h"' '#include <pthread.h>'
    write "$d/platform/afx/ui/wnd.cpp" '#include "platform/afx/ui/wnd.h"' \
        '#include "platform/afx/ui/qt/window_system.h"'
    write "$d/platform/afx/ui/qt/window_system.h" '#include "platform/afx/ui/winuser.h"' \
        '#include <memory>'
    write "$d/platform/afx/ui/qt/internal.h" '#include "platform/afx/ui/qt/window_system.h"' \
        '#include <QWidget>' '#include <QtWidgets/QLabel>'
    write "$d/platform/afx/ui/qt/window_state.cpp" '#include "internal.h"' '#include <QApplication>'
    write "$d/sim/VirtualReader.cpp" '#include "sim/Frames.h"' '#include <poll.h>' \
        '#include <sys/socket.h>'
    write "$d/tools/probe/main.cpp" '#include "tools/probe/Report.h"' '#include "link/ReaderLink.h"' \
        '#include "protocol/Frames.h"' '#include <QJsonDocument>' '#include <QCoreApplication>' \
        '#include <QtCore/QFile>'
    write "$d/settings/ReaderSettings.cpp" '#include "settings/ReaderSettings.h"' \
        '#include "protocol/PackageFormat.h"' '#include <QJsonDocument>' '#include <QSaveFile>'
    write "$d/fuzz/fuzz_swipes.cpp" '#include "fuzz/FuzzCheck.h"' '#include "protocol/Answers.h"' \
        '#include "settings/ReaderSettings.h"' '#include "tools/cli/CardNumbers.h"' \
        '#include "platform/win32/hid_descriptor.h"' '#include <cstdint>'
    write "$d/tools/process/Spawn.cpp" '#include "tools/process/Spawn.h"' '#include <spawn.h>'
    write "$d/tools/cli/CliOptions.cpp" '#include "tools/cli/CliOptions.h"' \
        '#include "protocol/ReaderFacts.h"' '#include "tools/cli/CliOutput.h"'
    write "$d/tools/cli/CommandRow.h" '#include <string>'
    write "$d/bench/main.cpp" '#include "bench/Table.h"' '#include "tests/actions/dialog_rig.h"' \
        '#include "platform/afx/ui/qt/qt_access.h"' '#include "app/Dlg.h"' \
        '#include "link/ReaderLink.h"' '#include "protocol/Frames.h"' '#include "sim/Frames.h"' \
        '#include "platform/afx/afx.h"' '#include "tools/process/Spawn.h"' '#include <QTest>' \
        '#include <QWidget>' '#include <sys/wait.h>'
}

clean="$work/clean"
make_clean_tree "$clean"
if ! output=$(bash "$check" "$clean" 2>&1); then
    fail "a tree that follows the rules fails the check:"$'\n'"$output"
fi

# Each case: the rule it breaks, then file|include pairs added as each file's second line.
cases=(
    "qt|app/Dlg.cpp|#include <QWidget>"
    "qt|res/MainDialog.cpp|#include <QtWidgets/QLabel>"
    "qt|link/ReaderLink.cpp|#include \"platform/afx/ui/qt/internal.h\""
    "qt|platform/afx/ui/wnd.cpp|#include \"platform/afx/ui/qt/internal.h\""
    "qt|platform/afx/ui/wnd.cpp|#include \"qt/internal.h\""
    "qt|platform/afx/cwinthread.cpp|#include <QThread>"
    "qt|platform/win32/comm.cpp|  #  include <qtwidgetsglobal.h>"
    "qt|sim/VirtualReader.cpp|#include <QByteArray>"
    "qt|protocol/Frames.cpp|#include <QString>"
    "qt|actions/Act.cpp|#include \"platform/afx/ui/qt/window_system.h\""
    "qt-core-only|tools/probe/main.cpp|#include <QApplication>"
    "qt-core-only|tools/probe/main.cpp|#include <QtGui/QImage>"
    "qt-core-only|tools/probe/main.cpp|#include \"platform/afx/ui/qt/qt_access.h\""
    "qt-seam|platform/afx/ui/qt/window_system.h|#include <QString>"
    "qt-seam|platform/afx/ui/qt/window_system.h|#include \"platform/afx/ui/qt/internal.h\""
    "layer|protocol/Frames.cpp|#include \"link/ReaderLink.h\""
    "layer|protocol/Frames.cpp|#include \"../platform/win32/types.h\""
    "layer|protocol/Frames.cpp|#include \"app/Dlg.h\""
    "layer|link/ReaderLink.cpp|#include \"actions/Act.h\""
    "layer|link/ReaderLink.cpp|#include \"app/Dlg.h\""
    "layer|platform/win32/comm.cpp|#include \"protocol/Frames.h\""
    "layer|platform/afx/ui/wnd.cpp|#include \"link/ReaderLink.h\""
    "layer|sim/VirtualReader.cpp|#include \"platform/win32/win32.h\""
    "layer|sim/VirtualReader.cpp|#include \"protocol/Frames.h\""
    "layer|tools/probe/main.cpp|#include \"actions/Act.h\""
    "layer|settings/ReaderSettings.cpp|#include \"link/ReaderLink.h\""
    "layer|settings/ReaderSettings.cpp|#include \"platform/win32/win32.h\""
    "layer|settings/ReaderSettings.cpp|#include \"app/Dlg.h\""
    "qt-core-only|settings/ReaderSettings.cpp|#include <QWidget>"
    "layer|protocol/Frames.cpp|#include \"settings/ReaderSettings.h\""
    "layer|platform/win32/comm.cpp|#include \"settings/ReaderSettings.h\""
    "layer|sim/VirtualReader.cpp|#include \"settings/ReaderSettings.h\""
    "layer|sim/VirtualReader.cpp|#include \"tools/probe/Probe.h\""
    "layer|app/Dlg.cpp|#include \"actions/Act.h\""
    "layer|fuzz/fuzz_swipes.cpp|#include \"sim/Frames.h\""
    "layer|fuzz/fuzz_swipes.cpp|#include \"app/Dlg.h\""
    "layer|fuzz/fuzz_swipes.cpp|#include \"tests/support/TempDir.h\""
    "layer|tools/probe/main.cpp|#include \"fuzz/FuzzCheck.h\""
    "qt|fuzz/fuzz_swipes.cpp|#include <QWidget>"
    "layer|platform/win32/comm.cpp|#include \"platform/afx/afx.h\""
    "layer|platform/win32/comm.cpp|#include \"../afx/cwinthread.h\""
    "layer|tools/probe/main.cpp|#include \"bench/Table.h\""
    "layer|tools/process/Spawn.cpp|#include \"tools/cli/FleetRun.h\""
    "layer|tools/cli/CliOptions.cpp|#include \"link/ReaderLink.h\""
    "layer|tools/cli/CliOptions.cpp|#include \"platform/win32/device_map.h\""
    "layer|tools/cli/CliOptions.cpp|#include \"FleetRun.h\""
    "layer|tools/cli/CliOptions.cpp|#include \"tools/cli/ReaderConnection.h\""
    "layer|tools/cli/CommandRow.h|#include \"link/ReaderLink.h\""
    "layer|tools/process/Spawn.cpp|#include \"platform/win32/win32.h\""
    "bench|bench/main.cpp|#include \"actions/Act.h\""
    "bench|bench/main.cpp|#include \"settings/ReaderSettings.h\""
    "layer|bench/main.cpp|#include \"fuzz/FuzzCheck.h\""
    "bench|bench/main.cpp|#include \"tools/cli/CliOptions.h\""
    "bench|bench/main.cpp|#include \"tests/cli/cli_fixture.h\""
    "bench|bench/main.cpp|#include \"platform/afx/ui/qt/internal.h\""
    "posix|app/Dlg.cpp|#include <unistd.h>"
    "posix|actions/Act.cpp|#include <sys/stat.h>"
    "posix|link/ReaderLink.cpp|#include <pthread.h>"
    "posix|protocol/Frames.cpp|#include <termios.h>"
    "posix|res/MainDialog.cpp|#include <fcntl.h>"
    "posix|link/ReaderLink.cpp|#include <poll.h>"
    # Two wrong includes in two files: both are named, not only the first.
    "layer|protocol/Frames.cpp|#include \"link/ReaderLink.h\"|link/ReaderLink.cpp|#include \"app/Dlg.h\""
)

n=0
for entry in "${cases[@]}"; do
    ((++n))
    IFS='|' read -r -a fields <<<"$entry"
    rule=${fields[0]}
    tree="$work/case$n"
    cp -r "$clean" "$tree"
    expected=()
    for ((i = 1; i < ${#fields[@]}; i += 2)); do
        file=${fields[i]} line=${fields[i + 1]}
        awk -v added="$line" 'FNR == 2 { print added } { print }' "$tree/$file" >"$tree/$file.new"
        mv "$tree/$file.new" "$tree/$file"
        expected+=("$file:2: $rule: ")
    done
    output=$(bash "$check" "$tree" 2>&1)
    status=$?
    if ((status != 1)); then
        fail "[$entry] exits with $status, not 1:"$'\n'"$output"
        continue
    fi
    for want in "${expected[@]}"; do
        grep -qF -- "$want" <<<"$output" || fail "[$entry] does not report '$want':"$'\n'"$output"
    done
    reported=$(grep -c ': [a-z-]*: ' <<<"$output")
    ((reported == ${#expected[@]})) ||
        fail "[$entry] reports $reported includes, not ${#expected[@]}:"$'\n'"$output"
done

if ((failures > 0)); then
    echo "$failures of $((n + 1)) checks failed"
    exit 1
fi
echo "the clean tree and $n trees with wrong includes are judged as expected"
