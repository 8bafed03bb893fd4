#!/usr/bin/env bash
# Checks that the includes of the code base follow its layers, and names every one that does not
# as file:line: rule: what the rule says.
#
#   qt            Qt (<Q...>, <qt...>, or anything of platform/afx/ui/qt/) only in
#                 platform/afx/ui/qt/; the rest of platform/afx/ui/ reaches it through the
#                 plain functions of platform/afx/ui/qt/window_system.h alone.
#   qt-core-only  tools/ and settings/ may use Qt Core, nothing of Qt Widgets or Qt Gui.
#   qt-seam       platform/afx/ui/qt/window_system.h itself includes nothing of Qt.
#   layer         The program goes actions -> app (the handlers in actions/ are members of the
#                 dialog class app/ declares), app + actions -> link -> protocol, link -> platform,
#                 and settings -> protocol: app/ includes nothing of actions/; protocol/ nothing
#                 of platform/, link/, actions/, app/ or settings/; link/ nothing of actions/ or
#                 app/; platform/ nothing of app/, actions/, link/, protocol/ or settings/;
#                 tools/ nothing of app/ or actions/; settings/ nothing of platform/, link/,
#                 actions/ or app/; sim/ nothing of the program at all; fuzz/ (the fuzz
#                 targets) includes the code it fuzzes but nothing of app/, actions/, sim/ or
#                 tests/, and nothing of the program includes fuzz/. Inside platform/, win32/ is
#                 the lower half: platform/win32/ includes nothing of platform/afx/. tools/process/
#                 (starting a child process, for the tool, the benches and the tests) includes
#                 nothing of the program but itself. The command line's parser
#                 (tools/cli/CliOptions.*, tools/cli/CommandRow.h) reads words: of the program
#                 it includes protocol/ and tools/cli/ CliOptions.h, CommandRow.h and
#                 CliOutput.h alone, so nothing of link/, platform/ or the fleet runner.
#   bench         bench/ measures the program from outside, as the tests of the dialog do: it may
#                 include the program it times (app/, link/, protocol/, platform/), the dialog
#                 rig of tests/actions/, sim/, the child process helper of tools/process/ and Qt
#                 (its bare dialog is a Qt program); of platform/afx/ui/qt/ only the tests'
#                 access header qt_access.h. Nothing of actions/, settings/, fuzz/, the rest of
#                 tools/ or tests/, and nothing of the program includes bench/.
#   posix         No POSIX system header in app/, actions/, link/, protocol/ or res/: the
#                 platform layer is where the operating system is.
#
# Usage: scripts/check_layering.sh [source-root]   (the repository of this script by default)
# Exit status: 0 when every include follows the rules, 1 when one does not, 2 on bad usage.
set -euo pipefail

root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
if [[ ! -d $root ]]; then
    echo "check_layering: no such directory: $root" >&2
    exit 2
fi
cd "$root"

dirs=()
for dir in app actions link protocol res sim tools settings platform fuzz bench; do
    [[ -d $dir ]] && dirs+=("$dir")
done
if ((${#dirs[@]} == 0)); then
    echo "check_layering: no source folders under $root" >&2
    exit 2
fi

mapfile -d '' sources < <(find "${dirs[@]}" -type f \( -name '*.h' -o -name '*.hh' -o -name '*.hpp' \
    -o -name '*.inl' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' \) -print0 |
    sort -z)
if ((${#sources[@]} == 0)); then
    echo "check_layering: no source files under $root" >&2
    exit 2
fi

status=0
awk '
# A path without "." and ".." parts.
function normalize(path,    n, parts, kept, i, k, out) {
    n = split(path, parts, "/")
    k = 0
    for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".")
            continue
        if (parts[i] == "..") {
            if (k > 0)
                k--
            continue
        }
        kept[++k] = parts[i]
    }
    out = ""
    for (i = 1; i <= k; i++)
        out = out (i > 1 ? "/" : "") kept[i]
    return out
}

function dirname(path) {
    return path ~ /\// ? substr(path, 1, match(path, /\/[^\/]*$/) - 1) : ""
}

function top(path) {
    return path ~ /\// ? substr(path, 1, index(path, "/") - 1) : path
}

# A quoted include names a file from the source root, or else next to the including file.
function resolve(target, file) {
    if (target ~ /^(app|actions|link|protocol|res|sim|tools|settings|platform|tests|bench|fuzz)\//)
        return normalize(target)
    return normalize(dirname(file) "/" target)
}

function report(rule, message) {
    printf "%s:%d: %s: %s (%s)\n", FILENAME, FNR, rule, message, directive
    ++violations
}

function layer(rule) {
    report("layer", module "/ includes " included "/ against the arrows; " rule)
}

function qt_core(target) {
    return target ~ /^QtCore\// || target ~ /^qtcore/ ||
        target ~ /^(QJson|QCbor|QFile|QDir|QString|QByteArray|QVariant|QDate|QTime|QProcess|QThread|QMutex|QRegularExpression|QUrl)[A-Za-z]*$/ ||
        target ~ /^(QSaveFile|QTemporaryFile|QTemporaryDir|QStandardPaths|QLockFile|QChar|QLatin1String|QCoreApplication|QCommandLineParser|QCommandLineOption|QTextStream|QIODevice|QBuffer|QDataStream|QSettings|QElapsedTimer|QObject|QPointer|QList|QVector|QMap|QHash|QSet|QPair|QDebug|QLoggingCategory|QReadWriteLock|QWaitCondition|QSemaphore|QLocale|QEventLoop|QSocketNotifier|QCryptographicHash|QUuid|QVersionNumber|QMetaType|QMetaObject|QSharedPointer|QScopedPointer|QScopeGuard|QSysInfo|QtGlobal|QtCore|QTimer|QTranslator|QMimeDatabase|QMimeType)$/
}

function posix_header(target) {
    return target ~ /^(unistd|pthread|termios|fcntl|poll|dirent|dlfcn|semaphore)\.h$/ ||
        target ~ /^(sys|asm|linux)\//
}

BEGIN {
    seam = "platform/afx/ui/qt/window_system.h"
    qt_access = "platform/afx/ui/qt/qt_access.h"
    violations = 0
    files = 0
}

FNR == 1 {
    ++files
    module = top(FILENAME)
    in_ui_qt = FILENAME ~ /^platform\/afx\/ui\/qt\//
    in_ui = FILENAME ~ /^platform\/afx\/ui\// && !in_ui_qt
    in_win32 = FILENAME ~ /^platform\/win32\//
}

/^[ \t]*#[ \t]*include[ \t]*[<"]/ {
    if (!match($0, /[<"][^>"]*[>"]/))
        next
    directive = "#include " substr($0, RSTART, RLENGTH)
    delimiter = substr($0, RSTART, 1)
    target = substr($0, RSTART + 1, RLENGTH - 2)
    if (delimiter == "<") {
        path = ""
        qt = target ~ /^Q/ || target ~ /^qt/
        posix = posix_header(target)
    } else {
        path = resolve(target, FILENAME)
        qt = path ~ /^platform\/afx\/ui\/qt\//
        posix = 0
    }
    included = path == "" ? "" : top(path)

    if (module == "bench") {
        if (path ~ /^platform\/afx\/ui\/qt\// && path != qt_access)
            report("bench", "of platform/afx/ui/qt/ bench/ includes only the tests\047 access header " qt_access)
        else if (included ~ /^(actions|settings)$/ ||
                 (included == "tools" && path !~ /^tools\/process\//) ||
                 (included == "tests" && path !~ /^tests\/actions\//))
            report("bench", "bench/ includes the program it measures, the dialog rig of tests/actions/, sim/ and tools/process/; nothing of actions/, settings/ or the rest of tools/ and tests/")
    } else if (FILENAME == seam) {
        if (qt && path != seam)
            report("qt-seam", "the window system seam names no Qt type and includes nothing of Qt")
    } else if (qt && !in_ui_qt) {
        if (module == "tools" || module == "settings") {
            if (delimiter == "\"" || !qt_core(target))
                report("qt-core-only", module "/ may use Qt Core only, nothing of Qt Widgets or Qt Gui")
        } else if (!(in_ui && path == seam)) {
            report("qt", "only platform/afx/ui/qt/ includes Qt; the rest of platform/afx/ui/ uses " seam)
        }
    }

    if (included != "" && included != module) {
        if (module == "app" && included == "actions")
            layer("app/ never includes actions/; the handlers there include the dialog of app/")
        else if (module == "protocol" && included ~ /^(platform|link|actions|app|settings)$/)
            layer("protocol/ includes nothing of platform/, link/, actions/, app/ or settings/")
        else if (module == "link" && included ~ /^(actions|app)$/)
            layer("link/ never includes actions/ or app/")
        else if (module == "platform" && included ~ /^(app|actions|link|protocol|settings)$/)
            layer("platform/ never includes app/, actions/, link/, protocol/ or settings/")
        else if (module == "tools" && included ~ /^(app|actions)$/)
            layer("tools/ never include app/ or actions/")
        else if (module == "settings" && included ~ /^(platform|link|actions|app)$/)
            layer("settings/ includes nothing of platform/, link/, actions/ or app/")
        else if (module == "sim" && included ~ /^(app|actions|link|protocol|platform|settings|tools)$/)
            layer("sim/ includes nothing of the program (app, actions, link, protocol, platform, settings, tools)")
        else if (module == "fuzz" && included ~ /^(app|actions|sim|tests)$/)
            layer("fuzz/ includes what it fuzzes, nothing of app/, actions/, sim/ or tests/")
        else if (module != "fuzz" && included == "fuzz")
            layer("nothing of the program includes fuzz/")
        else if (module != "bench" && included == "bench")
            layer("nothing of the program includes bench/")
    }

    if (FILENAME ~ /^tools\/process\// && path != "" && path !~ /^tools\/process\//)
        report("layer", "tools/process/ includes " path " against the arrows; it includes nothing of the program, so that bench/ and the tests may use it")

    if (FILENAME ~ /^tools\/cli\/(CliOptions\.[a-z]+|CommandRow\.h)$/ && path != "" &&
        included != "protocol" && path !~ /^tools\/cli\/(CliOptions|CommandRow|CliOutput)\.h$/)
        report("layer", "the command line\047s parser includes " path "; it reads words: of the program only protocol/ and tools/cli/ CliOptions.h, CommandRow.h, CliOutput.h")

    if (in_win32 && path ~ /^platform\/afx\//)
        report("layer", "platform/win32/ includes platform/afx/ against the arrows; win32/ is the layer afx/ builds on")

    if (posix && module ~ /^(app|actions|link|protocol|res)$/)
        report("posix", module "/ includes no POSIX system header; that is the platform layer\047s job")
}

END {
    if (violations > 0) {
        printf "check_layering: %d include(s) break the layering\n", violations
        exit 1
    }
    printf "check_layering: the includes of %d files follow the layering\n", files
}
' "${sources[@]}" || status=$?
exit "$status"
