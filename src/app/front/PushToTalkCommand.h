#pragma once

#include <string_view>

namespace vocalith::front {

// Whether `command` is one of the push-to-talk edges a compositor's key binding runs:
// "press", "release" or "toggle".
bool isPushToTalkCommand(std::string_view command);

// Hands the edge to the running instance as one D-Bus call (Press, Release or Toggle) and
// returns the exit status: 0 when the instance took it, 1 after one line on standard error that
// says why not (no instance, no session bus, no answer in time, or the call's own error). It
// uses sd-bus and nothing of Qt, so that a key binding's command is done within milliseconds.
int runPushToTalkCommand(std::string_view command);

}  // namespace vocalith::front
