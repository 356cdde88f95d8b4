/*
 * Turns the held or not-held reports of one key source into pressed and released events. start()
 * settles which key to watch, then tries the factory's sources in order and keeps the first that
 * listens. That source calls handleKeyState(), which compares each report with m_isFnDown and
 * passes on changes only. watchKey() is a stop, a change of key and a new start. The key's name is
 * also kept under a mutex, so that keyName() can be asked from another thread; the other members
 * have no lock.
 */
#include "desktop/FnKeyMonitor.h"

#include "core/SystemLog.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace vocalith {

namespace {

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("FnKeyMonitor"));
    return instance;
}

}  // namespace

FnKeyMonitor::FnKeyMonitor(SourceFactory sources) : m_sourceFactory(std::move(sources)) {}

FnKeyMonitor::FnKeyMonitor(PushToTalkKey key, SourceFactory sources)
    : m_key(std::move(key)), m_sourceFactory(std::move(sources))
{
}

FnKeyMonitor::~FnKeyMonitor()
{
    stop();
}

Result<void> FnKeyMonitor::start()
{
    if (m_source) {
        return {};
    }
    if (!QCoreApplication::instance() || !QThread::currentThread()->eventDispatcher()) {
        // Sources deliver through the calling thread's event loop; without one nothing arrives.
        return makeError(FnKeyMonitorError::runLoopSourceCreationFailed);
    }
    if (!m_key) {
        m_key = PushToTalkKey::configured();
    }
    {
        const QMutexLocker locker(&m_keyNameLock);
        m_keyName = m_key->name;
    }
    if (!m_key->isKnown()) {
        log().error(u"Unknown push-to-talk key \"%1\"", {pub(m_key->name)});
        return makeError(FnKeyMonitorError::eventTapCreationFailed);
    }
    bool anyFailed = false;
    for (auto& source : m_sourceFactory(*m_key)) {
        const auto result = source->start([this](bool down) { handleKeyState(down); });
        if (result == KeyStateSource::StartResult::listening) {
            m_source = std::move(source);
            log().info(u"Watching the %1 key: %2", {pub(m_key->name), pub(m_source->watchedDevices().join(u", "))});
            return {};
        }
        // One failed source is enough for the tap error. The permission error is left for when no
        // source failed, which includes an empty list from the factory.
        anyFailed = anyFailed || result == KeyStateSource::StartResult::failed;
    }
    return makeError(anyFailed ? FnKeyMonitorError::eventTapCreationFailed
                               : FnKeyMonitorError::inputMonitoringPermissionMissing);
}

void FnKeyMonitor::stop()
{
    stopAndRelease(m_source);
    m_isFnDown = false;
}

Result<void> FnKeyMonitor::watchKey(const QString& name)
{
    // Read before stop(), which clears the flag and sends no event itself.
    const bool wasDown = m_isFnDown;
    stop();
    // A key held while the key changes would otherwise never see its release.
    if (wasDown && m_onEvent) {
        m_onEvent(FnKeyEvent::released);
    }
    m_key = PushToTalkKey::fromName(name);
    {
        const QMutexLocker locker(&m_keyNameLock);
        m_keyName = m_key->name;
    }
    return start();
}

QString FnKeyMonitor::keyName() const
{
    {
        // The lock covers only the copy of the name and is dropped before the preferences are
        // read.
        const QMutexLocker locker(&m_keyNameLock);
        if (!m_keyName.isEmpty()) {
            return m_keyName;
        }
    }
    return PushToTalkKey::configured().name;
}

QStringList FnKeyMonitor::watchedDevices() const
{
    return m_source ? m_source->watchedDevices() : QStringList{};
}

void FnKeyMonitor::handleKeyState(bool down)
{
    if (down == m_isFnDown) {
        return;
    }
    // Set before the handler runs: a handler that calls watchKey() on a press then still gets its
    // release. Reports of true, true, false give one press and one release.
    m_isFnDown = down;
    if (m_onEvent) {
        m_onEvent(down ? FnKeyEvent::pressed : FnKeyEvent::released);
    }
}

}  // namespace vocalith
