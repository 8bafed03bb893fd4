// Whether the display Qt's platform plugin will open answers, checked before QApplication
// exists: Qt aborts the whole process when its plugin cannot connect. Only a connection to the
// display server's socket is tried, which is what a display that is set but gone fails.
#include "platform/afx/ui/qt/window_system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace afx::ui {

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool connect_unix(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return ok;
}

// A remote display (ssh forwarding, another host) gets a few seconds to answer, not the
// system's TCP time-out.
bool connect_tcp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool ok = false;
    for (addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof(error);
            ok = ::poll(&p, 1, 5000) == 1 &&
                 ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return ok;
}

// DISPLAY is [host]:number[.screen]; no host (or "unix") means the local socket, which the
// X server offers both in the abstract namespace and as a file.
std::string x_unreachable() {
    const std::string display = env("DISPLAY");
    if (display.empty())
        return "cannot open a display: DISPLAY is not set";
    const std::size_t colon = display.rfind(':');
    const std::string host = colon == std::string::npos ? "" : display.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : display.substr(colon + 1);
    const std::size_t digits = rest.find_first_not_of("0123456789");
    const std::string number = rest.substr(0, digits);
    if (colon == std::string::npos || number.empty() || number.size() > 5 ||
        (digits != std::string::npos && rest[digits] != '.'))
        return "cannot understand the display '" + display + "' (DISPLAY)";
    const int n = std::stoi(number);
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + number;
        if (connect_unix(path, true) || connect_unix(path, false))
            return "";
        return "cannot open the display '" + display + "' (DISPLAY): nothing answers at " + path;
    }
    if (host.front() == '/') // a launchd-style socket path
        return connect_unix(display, false)
                   ? ""
                   : "cannot open the display '" + display + "' (DISPLAY): nothing answers there";
    if (connect_tcp(host, 6000 + n))
        return "";
    return "cannot open the display '" + display + "' (DISPLAY): nothing answers at " + host +
           " port " + std::to_string(6000 + n);
}

std::string wayland_unreachable() {
    if (!env("WAYLAND_SOCKET").empty()) // a connection handed over by the compositor
        return "";
    std::string name = env("WAYLAND_DISPLAY");
    const bool named = !name.empty();
    if (!named)
        name = "wayland-0";
    std::string path = name;
    if (name.front() != '/') {
        const std::string runtime = env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return "cannot open the Wayland display '" + name + "': XDG_RUNTIME_DIR is not set";
        path = runtime + "/" + name;
    }
    if (connect_unix(path, false))
        return "";
    return "cannot open the Wayland display '" + name + "' (" +
           (named ? "WAYLAND_DISPLAY" : "WAYLAND_DISPLAY unset, the default") +
           "): nothing answers at " + path;
}

} // namespace

std::string unreachable_display() {
    // QT_QPA_PLATFORM may name several plugins ("wayland;xcb"), each with options after ':'.
    std::string platforms = env("QT_QPA_PLATFORM");
    bool x = false;
    bool wayland = false;
    if (platforms.empty()) {
        // Qt prefers Wayland in a Wayland session and falls back to X.
        x = true;
        wayland = env("XDG_SESSION_TYPE") == "wayland" || !env("WAYLAND_DISPLAY").empty();
    } else {
        std::string_view rest = platforms;
        while (!rest.empty()) {
            const std::size_t end = rest.find(';');
            std::string_view item = rest.substr(0, end);
            item = item.substr(0, item.find(':'));
            if (item == "xcb")
                x = true;
            else if (item.substr(0, 7) == "wayland")
                wayland = true;
            else if (!item.empty())
                return ""; // offscreen, minimal, vnc, eglfs...: no display server to reach
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    std::string why;
    if (wayland) {
        why = wayland_unreachable();
        if (why.empty())
            return "";
    }
    if (x) {
        const std::string xwhy = x_unreachable();
        if (xwhy.empty())
            return "";
        why = why.empty() ? xwhy : xwhy + "; " + why;
        if (!wayland && env("WAYLAND_DISPLAY").empty())
            why += "; no WAYLAND_DISPLAY";
    }
    return why;
}

} // namespace afx::ui
