#pragma once

#include "PulseAudioEnvironment.h"  // ChildProcess

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vocalith::test {

// A browser window with one focused textarea (peers/browser_field_peer.py), started as people
// start the browser, which reads back what the field holds after each change.
class BrowserPeer {
public:
    enum class Browser { chromium, firefox };
    enum class Platform { x11, wayland };

    // Starts it and waits until the page has loaded and focused its field; nullptr when it
    // does not within a minute.
    static std::unique_ptr<BrowserPeer> start(Browser browser, Platform platform, const QStringList& environment = {});

    // What the field holds once it is `expected` or stops changing for a while.
    QString waitFor(const QString& expected) const;
    std::optional<QString> text() const;

private:
    QTemporaryDir m_scratch;
    ChildProcess m_process;
};

const char* browserName(BrowserPeer::Browser browser);

// A browser and how it runs, for the desktop suites that type into each: Chromium natively and
// under XWayland, Firefox natively.
struct BrowserCase {
    BrowserPeer::Browser browser;
    BrowserPeer::Platform platform;
};
std::vector<BrowserCase> nativeAndXWaylandBrowsers();
// "chromiumWayland", "chromiumXWayland", ...
std::string browserCaseName(const BrowserCase& browserCase);

}  // namespace vocalith::test
