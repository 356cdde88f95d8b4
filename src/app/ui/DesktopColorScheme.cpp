/*
 * Keeps one preference in step with the desktop over D-Bus and swaps the application's palette to
 * match. A value arrives as the reply to a call begun in the constructor or in a SettingChanged
 * signal. Both are unwrapped by schemeValue(), mapped by fromPortalValue() and handed to take(),
 * the one place that changes m_preference, m_own and m_darkened. A reply or signal without a
 * usable number changes nothing.
 */
#include "app/ui/DesktopColorScheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>

#include <optional>

namespace vocalith {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");

// ReadOne answers the value in a variant; the older Read, in a variant in a variant.
std::optional<uint32_t> schemeValue(QVariant value)
{
    // Peels wrappers until a plain value is left: once for ReadOne's reply, twice for Read's, and
    // not at all when onSettingChanged() has already unwrapped a bare number.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    // A value that does not convert to a number gives nullopt, so callers keep the present
    // preference instead of taking it for 0, which would mean none.
    bool ok = false;
    const uint32_t number = value.toUInt(&ok);
    return ok ? std::optional<uint32_t>(number) : std::nullopt;
}

bool isDark(const QPalette& palette)
{
    // Lightness runs from 0 to 255, so 128 is the middle: the 0x2d grey of darkPalette() gives 45
    // and counts as dark.
    return palette.color(QPalette::Window).lightness() < 128;
}

}  // namespace

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus))
{
    // The slot's argument types are matched by name: QDBusVariant's must be known first.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the first read, so a change made while that read is under way still
    // arrives.
    m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    read("ReadOne");
}

DesktopColorScheme::~DesktopColorScheme()
{
    // The palette belongs to the application and would outlast this object, so a borrowed dark one
    // is exchanged for m_own here.
    take(Preference::none);
}

DesktopColorScheme::Preference DesktopColorScheme::fromPortalValue(uint32_t value)
{
    switch (value) {
    case 1:
        return Preference::dark;
    case 2:
        return Preference::light;
    default:
        return Preference::none;
    }
}

void DesktopColorScheme::read(const char* method)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QString::fromLatin1(method));
    call << appearance << colorScheme;
    // The running desktop's answer: no portal is started for it.
    call.setAutoStartService(false);
    // The watcher is a child of this object, so destroying the object before the reply also drops
    // the pending handler. The call gives up after 5000 ms and then takes the error path below.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    // Limits the fallback to one retry: an UnknownMethod answer to Read ends the attempt instead
    // of calling again.
    const bool first = qstrcmp(method, "ReadOne") == 0;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, first] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            // Portals before version 2 have Read only.
            if (first && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
                read("Read");
            }
            return;
        }
        if (const std::optional<uint32_t> value = schemeValue(reply.arguments().constFirst())) {
            take(fromPortalValue(*value));
        }
    });
}

void DesktopColorScheme::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    // The portal sends this signal for other settings too.
    if (group != appearance || key != colorScheme) {
        return;
    }
    if (const std::optional<uint32_t> scheme = schemeValue(value.variant())) {
        take(fromPortalValue(*scheme));
    }
}

void DesktopColorScheme::take(Preference preference)
{
    const bool changed = preference != m_preference;
    m_preference = preference;
    // m_darkened lets m_own be saved only on the way into dark. A second dark value would
    // otherwise risk overwriting it with the dark palette itself.
    if (preference == Preference::dark && !m_darkened && !isDark(QGuiApplication::palette())) {
        m_own = QGuiApplication::palette();
        m_darkened = true;
        QGuiApplication::setPalette(darkPalette());
    } else if (preference != Preference::dark && m_darkened) {
        m_darkened = false;
        QGuiApplication::setPalette(m_own);
    }
    // Emitted last, so that listeners find both the new preference and the new palette in place. A
    // repeated value emits nothing.
    if (changed) {
        emit preferenceChanged();
    }
}

QPalette DesktopColorScheme::darkPalette()
{
    const QColor window(0x2d, 0x2d, 0x2d);
    const QColor base(0x1e, 0x1e, 0x1e);
    const QColor text(0xee, 0xee, 0xee);
    const QColor disabledText(0x80, 0x80, 0x80);
    const QColor highlight(0x35, 0x84, 0xe4);
    QPalette palette(window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x78, 0xae, 0xed));
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    palette.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    palette.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    palette.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
    palette.setColor(QPalette::Shadow, Qt::black);
    // Must follow the calls above: setColor() without a group writes the disabled group as well,
    // and would undo these greys.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    return palette;
}

}  // namespace vocalith
