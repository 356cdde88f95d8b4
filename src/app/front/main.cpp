// `vocalith`: the command users, the desktop and key bindings start. A compositor's key binding
// runs `vocalith press` and `vocalith release` on every key edge, so this program links nothing
// but libsystemd and answers those itself in a few milliseconds; for every other command it
// becomes `vocalith-cli` through exec, keeping its process id, arguments and environment.
#include "app/front/PushToTalkCommand.h"
#include "app/front/SiblingProgram.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc > 1 && vocalith::front::isPushToTalkCommand(argv[1])) {
        if (argc > 2) {
            std::fprintf(stderr, "usage: vocalith %s (it takes no arguments)\n", argv[1]);
            return 2;
        }
        return vocalith::front::runPushToTalkCommand(argv[1]);
    }
    vocalith::front::becomeSiblingProgram("vocalith-cli", argv);
}
