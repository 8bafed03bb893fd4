# The Debian packages the project needs. Sourced by ./run and ./test.
# What building and running the program needs (the configure step also finds GoogleTest). The
# Wayland platform plugin lets the dialog open in a Wayland session without X.
SW_RUN_PACKAGES=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libgmock-dev
    qt6-base-dev libgl-dev qt6-qpa-plugins qt6-wayland
    fonts-crosextra-carlito fonts-dejavu-core
)
# What only the tests and the scripts that try the program need, on top of those (the
# accessibility test: the AT-SPI bus, a session bus and the Python client library; the Ansible
# collection's test: the engine, ansible-playbook, ansible-doc and ansible-galaxy; the fuzzing
# stage: clang and libFuzzer's runtime).
SW_TEST_PACKAGES=(
    xvfb xauth x11-utils imagemagick
    desktop-file-utils util-linux man-db
    xdotool
    at-spi2-core dbus python3-gi gir1.2-atspi-2.0
    dpkg-dev file
    clang-format
    ansible-core
    clang libclang-rt-14-dev
)
# Of those, the ones whose recommended packages the tests do not need: ansible-core recommends
# Debian's whole collection bundle (about half a gigabyte).
SW_LEAN_PACKAGES=(ansible-core)

# Installs those of the named packages that are missing:  ensure_packages NAME...
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        echo "== packages: all present"
        return 0
    fi
    echo "== installing: ${missing[*]}"
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    local lean=() full=() l
    for p in "${missing[@]}"; do
        for l in "${SW_LEAN_PACKAGES[@]}"; do
            [ "$p" = "$l" ] && { lean+=("$p"); continue 2; }
        done
        full+=("$p")
    done
    "${as_root[@]}" apt-get update -qq || return 1
    if [ ${#full[@]} -gt 0 ]; then
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${full[@]}" ||
            return 1
    fi
    if [ ${#lean[@]} -gt 0 ]; then
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
            --no-install-recommends "${lean[@]}" || return 1
    fi
}
