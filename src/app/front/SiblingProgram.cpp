/*
 * Finds another executable relative to the running one and replaces the process with it, so
 * control returns only when exec fails.
 */
#include "app/front/SiblingProgram.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace vocalith::front {

namespace {

std::string siblingPath(const char* name)
{
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the returned length marks where the path ends.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return {};
    }
    const std::string_view selfPath(self, size_t(length));
    // Keeps the trailing slash: "/usr/bin/vocalith" gives "/usr/bin/", to which the name is
    // appended directly.
    const std::string dir(selfPath.substr(0, selfPath.rfind('/') + 1));
    for (const std::string& candidate : {dir + name, dir + "../" VOCALITH_LIBEXEC_SUBDIR "/" + name}) {
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

}  // namespace

void becomeSiblingProgram(const char* name, char* argv[])
{
    const std::string program = siblingPath(name);
    if (!program.empty()) {
        ::execv(program.c_str(), argv);
        std::fprintf(stderr, "vocalith: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    } else {
        std::fprintf(stderr, "vocalith: %s is missing from this installation; reinstall Vocalith\n", name);
    }
    // Ends at once, without running exit handlers or static destructors.
    std::_Exit(127);
}

}  // namespace vocalith::front
