/*
 * Keeps one small text file per device in a private folder, holding a serial rate as decimal
 * digits and a line end. Reading and writing both go through RatesFolder and FileOf, so they agree
 * on the place. Each failure on the way ends quietly, with 0 for a read and no new file for a
 * write, since the rate is only a hint.
 */
#include "tools/cli/RememberedRates.h"

#include "protocol/ReaderFacts.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// $XDG_RUNTIME_DIR/stripewright-cli/rates, made private to the user; empty without a runtime
// folder (nothing is kept in a folder others can write to).
std::string RatesFolder(bool make) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        return "";
    const std::string tool = std::string(runtime) + "/stripewright-cli";
    const std::string rates = tool + "/rates";
    if (make) {
        // The order matters, as mkdir makes one level at a time. A folder that is already there is
        // fine.
        for (const std::string& folder : {tool, rates})
            if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                return "";
    }
    // Checked even after mkdir, which leaves an existing folder's owner and mode alone. lstat does
    // not follow a link, so a link in place of the folder is refused.
    struct stat found {};
    if (lstat(rates.c_str(), &found) != 0 || !S_ISDIR(found.st_mode) || found.st_uid != getuid() ||
        (found.st_mode & 0077) != 0)
        return "";
    return rates;
}

// One file per device: its path with each '/' as '%' (and '%' itself as "%%").
std::string FileOf(const std::string& folder, const std::string& node) {
    std::string name;
    for (char c : node)
        name += c == '/' ? std::string("%") : c == '%' ? std::string("%%") : std::string(1, c);
    return folder + "/" + name;
}

} // namespace

int RememberedRate(const std::string& node) {
    const std::string folder = RatesFolder(false);
    if (folder.empty() || node.empty())
        return 0;
    const int fd = open(FileOf(folder, node).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // At most 15 bytes are read, so the zeroed last byte always ends the text for strtol.
    char text[16] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long rate = std::strtol(text, &end, 10);
    // "9600" with or without a line end passes; "9600x" and a text without digits do not.
    if (end == text || (*end != '\n' && *end != '\0'))
        return 0;
    return BaudItemOfRate(static_cast<int>(rate)) >= 0 ? static_cast<int>(rate) : 0;
}

void RememberRate(const std::string& node, int rate) {
    const std::string folder = RatesFolder(true);
    if (folder.empty() || node.empty() || BaudItemOfRate(rate) < 0 || RememberedRate(node) == rate)
        return;
    const std::string file = FileOf(folder, node);
    // Written beside the real file and renamed over it, so that a reader sees the old rate or the
    // new one, not half a number. The process ID keeps two runs off each other's temporary file.
    const std::string temporary = file + ".new." + std::to_string(getpid());
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string text = std::to_string(rate) + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close comes first so that the descriptor is released even when the write failed; the rename
    // happens only after both succeeded.
    if (close(fd) != 0 || !written || rename(temporary.c_str(), file.c_str()) != 0)
        unlink(temporary.c_str());
}
