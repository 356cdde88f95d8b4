#pragma once

#include <QString>

#include <string>
#include <sys/types.h>
#include <vector>

namespace vocalith::test {

// A private X display (Xvfb), session bus and scratch home for the window tests. Started
// before the Qt application object exists; everything it started is stopped and waited for
// when it is destroyed. The daemons also die with this process if it is killed.
class DisplaySession {
public:
    struct Options {
        // The display, "WxH"; with `secondScreen` a 1024x768 one to its right, the two as
        // RandR monitors of one X screen.
        std::string size = "1280x800";
        bool secondScreen = false;
    };

    DisplaySession();
    ~DisplaySession();
    DisplaySession(const DisplaySession&) = delete;
    DisplaySession& operator=(const DisplaySession&) = delete;

    // Points DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME and XDG_* at the new session.
    bool start(const Options& options);
    bool start() { return start(Options{}); }

    const std::string& display() const { return m_display; }
    const std::string& scratchDir() const { return m_scratch; }
    const std::string& error() const { return m_error; }

private:
    pid_t spawnReporting(const std::vector<std::string>& argv, std::string& report, const std::string& logFile);
    void stop(pid_t& pid);
    bool run(const std::vector<std::string>& argv);

    pid_t m_xvfb = -1;
    pid_t m_dbus = -1;
    std::string m_display;
    std::string m_scratch;
    std::string m_error;
};

}  // namespace vocalith::test
