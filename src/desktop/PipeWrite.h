#pragma once

#include <sys/types.h>

namespace vocalith {

// write(2) to a pipe whose reader may have gone: EPIPE comes back as an error, and the SIGPIPE
// the kernel sends with it, which would end the process, is taken on this thread and dropped.
// The process's own disposition of SIGPIPE stays as it is, so the programs it starts inherit
// the default.
ssize_t writeWithoutSigpipe(int fd, const void* data, size_t size);

}  // namespace vocalith
