#include "Commands.h"

#include <cstdio>

namespace vocalith::cli {

int runCallback(const QString&)
{
    std::fputs("vocalith: no running Vocalith to hand the sign-in to\n", stderr);
    return 1;
}

}  // namespace vocalith::cli
