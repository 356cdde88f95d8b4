/*
 * Builds a throwaway desktop for the current process: a scratch directory, an X server and a D-Bus
 * session bus, with the environment variables pointed at them. start() takes these in order,
 * because the logs and the bus configuration live in the scratch directory and xrandr needs the
 * display. Each daemon gets a pipe as descriptor 3 and writes its display number or bus address
 * there; that line is both the sign that it is ready and the value for the environment. A failed
 * step leaves a message in m_error and returns false, and what was already started stays for the
 * destructor to clean up.
 */
#include "DisplaySession.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vocalith::test {

namespace {

// The descriptor number the child is told to report on.
constexpr int childReportFd = 3;

// Collects bytes up to a newline, which is dropped. The timeout covers the whole line, not each
// byte; when it runs out the result is false, even if part of a line has arrived.
bool readLine(int fd, std::string& line, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    line.clear();
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The clock has moved since the loop's check, so the time left can be 0 or negative. Poll
        // would take a negative timeout as no limit, hence at least 1 ms.
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) {
            // At the end of the pipe, text without a newline still counts as a line; nothing at
            // all is a failure.
            return !line.empty();
        }
        if (c == '\n') {
            return true;
        }
        line.push_back(c);
    }
    return false;
}

// xrandr's "W/mmW x H/mmH + X + Y" at 96 dots per inch.
std::string monitorGeometry(int width, int height, int x)
{
    // An inch is 25.4 mm, so this is dots * 25.4 / 96 in whole numbers, rounded down: 1280 gives
    // 325120 / 960 = 338. A 1280x800 monitor at 0 becomes 1280/338x800/211+0+0.
    const auto mm = [](int dots) { return std::to_string(dots * 254 / 960); };
    return std::to_string(width) + "/" + mm(width) + "x" + std::to_string(height) + "/" + mm(height) + "+" +
           std::to_string(x) + "+0";
}

// In a forked child: becomes the program, or ends the child.
[[noreturn]] void execOrExit(const std::vector<std::string>& argv)
{
    // The pointers refer to argv's own strings, which stay valid until exec replaces the process.
    // If exec fails, _exit leaves without running the exit handlers copied from the parent.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

}  // namespace

DisplaySession::DisplaySession() = default;

DisplaySession::~DisplaySession()
{
    // Both daemons are gone before the scratch directory is removed, as their logs and the bus
    // configuration are in it. An empty m_scratch means start() never made one.
    stop(m_dbus);
    stop(m_xvfb);
    if (!m_scratch.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_scratch, ignored);
    }
}

// Starts a program and waits for its one line on descriptor 3. Returns the pid, which the caller
// must later pass to stop(), or -1 with m_error set and no child left behind.
pid_t DisplaySession::spawnReporting(const std::vector<std::string>& argv, std::string& report,
                                     const std::string& logFile)
{
    int fds[2];
    // Close-on-exec keeps both ends out of the started program, which keeps only the copy made on
    // descriptor 3.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, and then no signal would come. A
        // changed parent pid shows that.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // Duplicating a descriptor onto itself does nothing and would leave close-on-exec set, so
        // in that case the flag is cleared instead. If the pipe came as 3 and 4, dup2 replaces the
        // child's copy of the read end, which it does not need.
        if (fds[1] == childReportFd) {
            ::fcntl(childReportFd, F_SETFD, 0);
        } else {
            ::dup2(fds[1], childReportFd);  // the copy does not close on exec
        }
        const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
        }
        execOrExit(argv);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        m_error = "fork failed";
        return -1;
    }
    // The parent has closed its write end, so a child that exits early ends the read at once
    // instead of using up the 30 seconds.
    const bool ok = readLine(fds[0], report, std::chrono::seconds(30));
    ::close(fds[0]);
    if (!ok || report.empty()) {
        m_error = argv[0] + " did not report (see " + logFile + ")";
        // stop() resets the variable it is given, so it gets a copy that may change.
        pid_t failed = pid;
        stop(failed);
        return -1;
    }
    return pid;
}

// Asks with SIGTERM, checks 100 times at 50 ms, about 5 seconds, then kills and waits. The pid
// ends as -1, so a second call does nothing. The guard also matters to kill itself, for which 0
// and -1 mean groups of processes.
void DisplaySession::stop(pid_t& pid)
{
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        ::usleep(50'000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// Runs a program to its end and is true only for exit status 0, so a program that cannot be
// started, status 127, is a failure too. Its error output stays with the caller's.
bool DisplaySession::run(const std::vector<std::string>& argv)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
        }
        execOrExit(argv);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool DisplaySession::start(const Options& options)
{
    // A writable array, because mkdtemp fills in the X's in place.
    char pattern[] = "/tmp/vocalith-ui-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        m_error = "mkdtemp failed";
        return false;
    }
    m_scratch = pattern;
    const std::string home = m_scratch + "/home";
    const std::string runtime = m_scratch + "/runtime";
    for (const std::string& dir :
         {home, home + "/.config", home + "/.local/share", home + "/.local/state", home + "/.cache", runtime}) {
        std::filesystem::create_directories(dir);
    }
    ::chmod(runtime.c_str(), 0700);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    // For 1280x800 the first atoi stops at the x and gives 1280; the second starts just after it
    // and gives 800.
    const int width = std::atoi(options.size.c_str());
    const int height = std::atoi(options.size.c_str() + options.size.find('x') + 1);
    // One X screen has to hold both monitors side by side: 1280x800 with the second becomes
    // 2304x800x24, and a height of 600 would grow to 768.
    const std::string screen = std::to_string(options.secondScreen ? width + 1024 : width) + "x" +
                               std::to_string(options.secondScreen ? std::max(height, 768) : height) + "x24";
    // With -displayfd the server picks a free display number itself. Without -noreset it would
    // reset when its last client leaves, and each xrandr run below is such a short-lived client.
    const std::vector<std::string> xvfb{
        "Xvfb", "-displayfd", std::to_string(childReportFd), "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
    std::string number;
    m_xvfb = spawnReporting(xvfb, number, m_scratch + "/xvfb.log");
    if (m_xvfb < 0) {
        return false;
    }
    m_display = ":" + number;
    ::setenv("DISPLAY", m_display.c_str(), 1);
    // DISPLAY is already set, and xrandr inherits it. The right monitor starts where the left one
    // ends, at x = 1280 for the default size, and is tied to no output.
    if (options.secondScreen &&
        !(run({"xrandr", "--setmonitor", "left", monitorGeometry(width, height, 0), "screen"}) &&
          run({"xrandr", "--setmonitor", "right", monitorGeometry(1024, 768, width), "none"}))) {
        m_error = "xrandr could not split the display";
        return false;
    }

    // A session bus of our own configuration that starts the accessibility bus on demand and
    // nothing else: the desktop portal, which Qt 6.8's platform theme asks for its settings,
    // would take the name the tests' own portal asks for.
    const std::string services = m_scratch + "/services";
    // A system without this service file still gets a session, just without the accessibility bus
    // on demand.
    std::error_code ignored;
    std::filesystem::create_directories(services, ignored);
    std::filesystem::copy_file("/usr/share/dbus-1/services/org.a11y.Bus.service", services + "/org.a11y.Bus.service",
                               ignored);
    const std::string config = m_scratch + "/session-bus.conf";
    {
        // The block closes the file, and so flushes it, before the daemon reads it.
        std::ofstream file(config);
        file << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
                "<servicedir>"
             << services
             << "</servicedir>\n"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        if (!file) {
            m_error = "cannot write the bus configuration";
            return false;
        }
    }
    std::string address;
    // Without --nofork the daemon would move to another process, and stop() would signal the wrong
    // pid.
    m_dbus = spawnReporting({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                             "--print-address=" + std::to_string(childReportFd)},
                            address, m_scratch + "/dbus.log");
    if (m_dbus < 0) {
        return false;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

}  // namespace vocalith::test
