#include "Commands.h"

#include <cstdio>

namespace vocalith::cli {

int runTranscribe(const QStringList&)
{
    std::fputs("vocalith: this command is not available yet\n", stderr);
    return 1;
}

}  // namespace vocalith::cli
