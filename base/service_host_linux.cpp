// The host chosen at install lives in a file of root's: the package's postinst writes it.
#include <stdexcept>
#include <string>

#include "base/root_file.h"
#include "base/service_host.h"

namespace qm {

namespace {

constexpr char kClientFile[] = "/etc/quillmere/client.toml";
// Far more than one line of a host name and its comments.
constexpr std::size_t kMaxClientFile = 16 * 1024;

}  // namespace

// The file's host, or the empty text when there is no file; what a user could have written is
// refused, not believed.
std::string hostChosenIn(const char* file) {
    const RootFile read = readRootFile(file, kMaxClientFile);
    if (read.state == RootFile::State::Missing) return {};
    if (read.state == RootFile::State::Unopened)
        throw std::runtime_error(std::string("the service host chosen for this computer (") + file +
                                 ") could not be read");
    if (read.state == RootFile::State::NotRoots)
        throw std::runtime_error(std::string("the service host chosen for this computer (") + file +
                                 ") is not root's alone, so the app will not believe it");
    if (read.text.size() > kMaxClientFile)
        throw std::runtime_error(std::string("the service host chosen for this computer (") + file +
                                 ") is far too long to be one");
    return hostInClientFile(read.text, file);
}

std::string chosenServiceHost(std::string_view builtIn) {
    std::string host = hostChosenIn(kClientFile);
    return host.empty() ? std::string(builtIn) : host;
}

}  // namespace qm
