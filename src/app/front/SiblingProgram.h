#pragma once

namespace vocalith::front {

// Becomes `name` (vocalith-cli, vocalith-desktop) through exec, keeping the process id, the
// arguments and the environment. The program sits beside this one in the build tree and in
// libexec once installed. Never returns: when it cannot, it says why and exits with 127.
[[noreturn]] void becomeSiblingProgram(const char* name, char* argv[]);

}  // namespace vocalith::front
