/*
 * Runs a browser through a Python peer process and reads its text field back from a file. The peer
 * is given the path of that file in a scratch folder; once the file exists, start() takes the page
 * as loaded. From then on text() reads the file afresh at each call, and waitFor() polls text()
 * until the field matches or settles.
 */
#include "BrowserPeer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace vocalith::test {

const char* browserName(BrowserPeer::Browser browser)
{
    return browser == BrowserPeer::Browser::chromium ? "chromium" : "firefox";
}

std::vector<BrowserCase> nativeAndXWaylandBrowsers()
{
    return {{BrowserPeer::Browser::chromium, BrowserPeer::Platform::wayland},
            {BrowserPeer::Browser::chromium, BrowserPeer::Platform::x11},
            {BrowserPeer::Browser::firefox, BrowserPeer::Platform::wayland}};
}

std::string browserCaseName(const BrowserCase& browserCase)
{
    return std::string(browserName(browserCase.browser)) +
           (browserCase.platform == BrowserPeer::Platform::wayland ? "Wayland" : "XWayland");
}

std::unique_ptr<BrowserPeer> BrowserPeer::start(Browser browser, Platform platform, const QStringList& environment)
{
    auto peer = std::unique_ptr<BrowserPeer>(new BrowserPeer);
    const QString output = peer->m_scratch.filePath(QStringLiteral("field"));
    const QString log = peer->m_scratch.filePath(QStringLiteral("log"));
    if (!peer->m_process.start(
            QStringLiteral("/usr/bin/python3"),
            {qEnvironmentVariable("VOCALITH_SOURCE_DIR") + QStringLiteral("/tests/desktop/peers/browser_field_peer.py"),
             QString::fromLatin1(browserName(browser)), output,
             platform == Platform::wayland ? QStringLiteral("wayland") : QStringLiteral("x11")},
            log, environment, log)) {
        return nullptr;
    }
    const QDeadlineTimer deadline(60000);
    // A peer that exits early ends the wait at once instead of after the full 60 seconds; either
    // way the caller gets nullptr.
    while (!QFile::exists(output)) {
        if (deadline.hasExpired() || !peer->m_process.isRunning()) {
            return nullptr;
        }
        QThread::msleep(50);
    }
    QThread::msleep(500);  // the window takes the keyboard focus a moment after the page loads
    return peer;
}

std::optional<QString> BrowserPeer::text() const
{
    QFile file(m_scratch.filePath(QStringLiteral("field")));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

// The 4000 ms count from the last change, not from the call, so slow typing that keeps changing
// the field is waited out however long it takes. On a mismatch the last text seen is returned, for
// the caller to compare and print. A file that cannot be opened counts as an empty field.
QString BrowserPeer::waitFor(const QString& expected) const
{
    QString seen = text().value_or(QString());
    QElapsedTimer still;
    still.start();
    while (seen != expected && still.elapsed() < 4000) {
        QThread::msleep(20);
        const QString now = text().value_or(QString());
        if (now != seen) {
            seen = now;
            still.restart();
        }
    }
    return seen;
}

}  // namespace vocalith::test
