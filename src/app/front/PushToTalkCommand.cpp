/*
 * Turns one push-to-talk word into a single blocking D-Bus method call on the user's bus and gives
 * back an exit status. One table both recognises the word and supplies the method name, so the
 * check made beforehand and the call itself cannot disagree. After the bus is open, building the
 * message, marking it and sending it share one status value: the first negative one skips the
 * steps after it and selects the line printed on standard error.
 */
#include "app/front/PushToTalkCommand.h"

#include "account/InstanceNames.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace vocalith::front {

namespace {

// A key binding's command must not hang when the instance is stuck; a live one answers at once.
constexpr uint64_t callTimeoutUs = 2'000'000;

struct Edge {
    std::string_view command;
    const char* method;
};

constexpr Edge edges[] = {{"press", "Press"}, {"release", "Release"}, {"toggle", "Toggle"}};

// The match is exact and case-sensitive: "press" gives "Press", while "Press" gives null, which
// callers take as "not one of these commands".
const char* methodFor(std::string_view command)
{
    for (const Edge& edge : edges) {
        if (edge.command == command) {
            return edge.method;
        }
    }
    return nullptr;
}

struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct ErrorFree {
    void operator()(sd_bus_error* error) const { sd_bus_error_free(error); }
};

// The peer's error text on one line, whatever it holds.
std::string oneLine(const char* text)
{
    std::string line = text != nullptr ? text : "";
    for (char& c : line) {
        // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
        // every non-ASCII UTF-8 character would turn into spaces.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    return line;
}

void failedToReachBus(int status)
{
    if (status == -ENOMEDIUM) {
        // What sd-bus says when neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set.
        std::fputs("vocalith: cannot reach the session bus: DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are not set\n",
                   stderr);
    } else {
        std::fprintf(stderr, "vocalith: cannot reach the session bus: %s\n", std::strerror(-status));
    }
}

void callFailed(std::string_view command, int status, const sd_bus_error& error)
{
    // Both names mean that nobody owns the service name on the bus. They are tested first because
    // their own text would otherwise be printed by the last branch as a refusal.
    if (sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
        sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
        std::fputs("vocalith: Vocalith is not running; start it first\n", stderr);
    } else if (status == -ETIMEDOUT) {
        std::fprintf(stderr, "vocalith: Vocalith did not answer %.*s within %d s\n", int(command.size()),
                     command.data(), int(callTimeoutUs / 1'000'000));
    } else if (!sd_bus_error_is_set(&error) || std::strncmp(error.name, "System.Error.", 13) == 0) {
        // sd-bus's own failure on this side (the connection broke, the bus refused us).
        failedToReachBus(status);
    } else {
        // The error's name stands in when the peer sent no text, so the line always ends with a
        // reason.
        const std::string why = oneLine(error.message != nullptr && *error.message ? error.message : error.name);
        std::fprintf(stderr, "vocalith: Vocalith did not take %.*s: %s\n", int(command.size()), command.data(),
                     why.c_str());
    }
}

}  // namespace

bool isPushToTalkCommand(std::string_view command)
{
    return methodFor(command) != nullptr;
}

int runPushToTalkCommand(std::string_view command)
{
    const char* method = methodFor(command);
    if (method == nullptr) {
        return 2;
    }
    sd_bus* openedBus = nullptr;
    int status = sd_bus_open_user(&openedBus);
    // Takes ownership before the status is checked, so each return path closes the bus. A null
    // pointer is harmless, as unique_ptr then skips its deleter.
    const std::unique_ptr<sd_bus, BusClose> bus(openedBus);
    if (status < 0) {
        failedToReachBus(status);
        return 1;
    }

    sd_bus_message* createdCall = nullptr;
    status = sd_bus_message_new_method_call(bus.get(), &createdCall, instance::serviceName, instance::objectPath,
                                            instance::interfaceName, method);
    const std::unique_ptr<sd_bus_message, MessageUnref> call(createdCall);
    // Only a running instance takes the edge; the bus must never start one for it.
    if (status >= 0) {
        status = sd_bus_message_set_auto_start(call.get(), 0);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The error lives on the stack, so the deleter releases only the strings inside it. Being
    // declared after the error, this guard is destroyed first, and on failure the strings stay
    // valid while callFailed reads them.
    const std::unique_ptr<sd_bus_error, ErrorFree> freeError(&error);
    sd_bus_message* receivedReply = nullptr;
    if (status >= 0) {
        status = sd_bus_call(bus.get(), call.get(), callTimeoutUs, &error, &receivedReply);
    }
    const std::unique_ptr<sd_bus_message, MessageUnref> reply(receivedReply);
    if (status < 0) {
        callFailed(command, status, error);
        return 1;
    }
    return 0;
}

}  // namespace vocalith::front
