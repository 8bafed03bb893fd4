# The Debian packages the project builds, tests and runs with. Sourced by ./test and ./run.
SW_PACKAGES=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libgmock-dev
    qt6-base-dev libgl-dev qt6-qpa-plugins
    fonts-crosextra-carlito fonts-dejavu-core
    xvfb xauth x11-utils imagemagick
    desktop-file-utils util-linux
    xdotool
    dpkg-dev file
    clang-format
)

ensure_packages() {
    local missing=()
    local p
    for p in "${SW_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        echo "== packages: all present"
        return 0
    fi
    echo "== installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    else
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    fi
}
