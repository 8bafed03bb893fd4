#!/usr/bin/env bash
# Follows README.md's "From the package" steps as written, in a fresh copy of the tracked
# sources, and checks what they make: a build that prints no compiler warning, and a Debian
# package with the four programs, their man pages and the documentation, and a Version that is
# what the packaged `stripewright --version` prints.
# The `sudo` step (installing it) is left out. A Release build of everything: it takes minutes.
# Usage: readme_package.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The indented command lines of the README section, up to the next heading.
mapfile -t steps < <(awk '
    /^#### From the package/ { in_section = 1; next }
    in_section && /^#/ { exit }
    in_section && /^    [^ ]/ { sub(/^    /, ""); print }
' "$source_dir/README.md")
commands=()
for step in "${steps[@]}"; do
    [[ $step == sudo\ * ]] || commands+=("$step")
done
printf 'README steps:\n'
printf '  %s\n' "${commands[@]}"
printf '%s\n' "${commands[@]}" | grep -q '^cmake -S ' || fail "no configure step in the README"
printf '%s\n' "${commands[@]}" | grep -q 'cpack' || fail "no cpack step in the README"

if ! git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    echo "not a git checkout: no tracked files to copy"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/stripewright-readme-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
copy="$work/src"
mkdir "$copy"
# The tracked files as they are in the working tree, so that uncommitted edits count.
(
    cd "$source_dir"
    git ls-files -z | while IFS= read -r -d '' file; do
        if [ -e "$file" ]; then printf '%s\0' "$file"; fi
    done | tar --null -T - -cf -
) | tar -xf - -C "$copy"

# Two jobs (shared machine); ccache, where there is one, keyed to paths inside the copy.
export CMAKE_BUILD_PARALLEL_LEVEL=2
if command -v ccache >/dev/null; then
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="$copy" CCACHE_NOHASHDIR=1
fi
start=$(date +%s)
log="$work/steps.log"
for command in "${commands[@]}"; do
    echo "+ $command"
    (cd "$copy" && bash -euo pipefail -c "$command") 2>&1 | tee -a "$log" ||
        fail "README step failed: $command"
done
# A user following the README sees every compiler warning; the build must print none.
if grep -n 'warning:' "$log" >&2; then
    fail "the README's build printed compiler warnings (above)"
fi
echo "the README steps took $(($(date +%s) - start)) s"

shopt -s nullglob
debs=("$copy"/build-release/stripewright_*.deb)
[ "${#debs[@]}" -eq 1 ] || fail "expected one build-release/stripewright_*.deb, found ${#debs[@]}"
deb=${debs[0]}

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
missing=0
for program in stripewright stripewright-probe stripewright-cli t830-sim; do
    for path in "./usr/bin/$program" "./usr/share/man/man1/$program.1.gz"; do
        grep -qxF "$path" <<<"$contents" || { echo "missing from the package: $path" >&2; missing=1; }
    done
done
for doc in copyright README.md LICENSE; do
    path="./usr/share/doc/stripewright/$doc"
    grep -qxF "$path" <<<"$contents" || { echo "missing from the package: $path" >&2; missing=1; }
done
[ "$missing" -eq 0 ] || fail "the package lacks files (contents above)"

# The packaged program, run from the package's own tree: it needs no display for --version.
dpkg-deb -x "$deb" "$work/tree"
printed=$(QT_QPA_PLATFORM=offscreen "$work/tree/usr/bin/stripewright" --version)
version=$(dpkg-deb -f "$deb" Version)
[ "$printed" = "stripewright $version" ] ||
    fail "package Version '$version', but stripewright --version prints '$printed'"
echo "ok: $(basename "$deb"), Version $version, $(wc -l <<<"$contents") entries"
