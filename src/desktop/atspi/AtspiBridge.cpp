#include "desktop/atspi/AtspiBridge.h"

#include "core/SystemLog.h"
#include "desktop/atspi/AccessibilityBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <unistd.h>

namespace vocalith {

namespace {

const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
const QString applicationInterface = QStringLiteral("org.a11y.atspi.Application");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

constexpr int callTimeoutMs = 3000;
// The whole search for the focus, however many applications answer slowly.
constexpr auto searchLimit = std::chrono::seconds(8);
constexpr int searchNodeLimit = 4000;
// How long a Chromium application that was just asked for its tree gets to build it, in all.
constexpr int chromiumWakeMs = 600;
constexpr int chromiumWakeStepMs = 50;

// Chromium (and Electron, built on it) builds the accessibility tree of its web contents only
// once a client reads the attributes or relations of one of its objects, as screen readers do
// at once; until then a focused field in a page is not on the bus at all.
bool isChromium(const QString& toolkit)
{
    return toolkit.compare(QLatin1String("Chromium"), Qt::CaseInsensitive) == 0;
}

// Bit numbers of the state set (AtspiStateType).
enum class State : int { active = 1, defunct = 6, focused = 12, showing = 25, managesDescendants = 31 };

struct ObjectRef {
    QString service;
    QString path;
};

class StateSet {
public:
    explicit StateSet(const QList<uint>& words) : m_words(words) {}
    bool has(State state) const
    {
        const int bit = static_cast<int>(state);
        return bit / 32 < m_words.size() && (m_words[bit / 32] >> (bit % 32)) & 1U;
    }

private:
    QList<uint> m_words;
};

// An a(so) or (so) reply: object references, each an application's bus name and a path.
std::vector<ObjectRef> objectRefs(const QVariant& value)
{
    std::vector<ObjectRef> refs;
    if (!value.canConvert<QDBusArgument>()) {
        return refs;
    }
    const auto argument = value.value<QDBusArgument>();
    const QString signature = argument.currentSignature();
    const auto readOne = [&] {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        refs.push_back({service, path.path()});
    };
    if (signature == QLatin1String("a(so)")) {
        argument.beginArray();
        while (!argument.atEnd()) {
            readOne();
        }
        argument.endArray();
    } else if (signature == QLatin1String("(so)")) {
        readOne();
    }
    return refs;
}

}  // namespace

// One connection to the accessibility bus; closed when the last holder lets go, so the bus
// name it had vanishes and applications know the client has left.
class AccessibilityConnection {
public:
    static std::shared_ptr<AccessibilityConnection> open()
    {
        const QString address = accessibilityBusAddress();
        if (address.isEmpty()) {
            return nullptr;
        }
        static std::atomic<int> serial{0};
        const QString name = QStringLiteral("vocalith-accessibility-%1").arg(++serial);
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        if (!bus.isConnected()) {
            static const SystemLog log(QStringLiteral("SelectionDetector"));
            log.error(u"Cannot connect to the accessibility bus: %1", {pub(bus.lastError().message())});
            QDBusConnection::disconnectFromBus(name);
            return nullptr;
        }
        return std::shared_ptr<AccessibilityConnection>(new AccessibilityConnection(name, bus));
    }

    ~AccessibilityConnection()
    {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_name);
    }

    AccessibilityConnection(const AccessibilityConnection&) = delete;
    AccessibilityConnection& operator=(const AccessibilityConnection&) = delete;

    // The reply's arguments, or none on an error or timeout.
    std::optional<QList<QVariant>> call(const ObjectRef& object, const QString& interface, const QString& method,
                                        const QList<QVariant>& arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(object.service, object.path, interface, method);
        message.setArguments(arguments);
        message.setAutoStartService(false);
        const QDBusMessage reply = m_bus->call(message, QDBus::Block, callTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return std::nullopt;
        }
        return reply.arguments();
    }

    std::optional<QVariant> property(const ObjectRef& object, const QString& interface, const QString& name) const
    {
        const auto reply = call(object, propertiesInterface, QStringLiteral("Get"), {interface, name});
        if (!reply || reply->isEmpty()) {
            return std::nullopt;
        }
        return qvariant_cast<QDBusVariant>(reply->first()).variant();
    }

    std::optional<StateSet> states(const ObjectRef& object) const
    {
        const auto reply = call(object, accessibleInterface, QStringLiteral("GetState"));
        if (!reply || reply->isEmpty()) {
            return std::nullopt;
        }
        const QVariant& value = reply->first();
        if (value.canConvert<QDBusArgument>() &&
            value.value<QDBusArgument>().currentSignature() != QLatin1String("au")) {
            return std::nullopt;
        }
        return StateSet(qdbus_cast<QList<uint>>(value));
    }

    std::vector<ObjectRef> children(const ObjectRef& object) const
    {
        const auto reply = call(object, accessibleInterface, QStringLiteral("GetChildren"));
        return reply && !reply->isEmpty() ? objectRefs(reply->first()) : std::vector<ObjectRef>{};
    }

    // The toolkit of the application behind a bus name ("GTK", "Qt", "Chromium", "Gecko").
    std::optional<QString> toolkit(const QString& service) const
    {
        const std::optional<QVariant> name =
            property({service, rootPath}, applicationInterface, QStringLiteral("ToolkitName"));
        return name ? std::optional(name->toString()) : std::nullopt;
    }

    // The process behind an application's bus name, from the bus itself.
    std::optional<long> processId(const QString& service) const
    {
        const QDBusReply<uint> pid = m_bus->interface()->servicePid(service);
        if (!pid.isValid()) {
            return std::nullopt;
        }
        return static_cast<long>(pid.value());
    }

private:
    AccessibilityConnection(QString name, const QDBusConnection& bus) : m_name(std::move(name)), m_bus(bus) {}

    QString m_name;
    std::optional<QDBusConnection> m_bus;
};

namespace {

// What an AccessibleElement of ours holds: the object, and the connection it was found on.
struct Element {
    std::shared_ptr<AccessibilityConnection> connection;
    ObjectRef object;
};

const Element* elementOf(const AccessibleElement& element)
{
    return static_cast<const Element*>(element.get());
}

class FocusSearch {
public:
    explicit FocusSearch(const AccessibilityConnection& bus) : m_bus(bus) {}

    // The first focused object in the active window, then in the other windows. The active
    // window first: a search of every window in turn would spend its node limit in the large
    // trees of applications the user is not typing into (where no X input focus names the
    // application, as for native Wayland windows).
    std::optional<ObjectRef> run(std::optional<long> pid)
    {
        std::vector<Window> found = windows(pid);
        std::stable_partition(found.begin(), found.end(), [](const Window& w) { return w.active; });
        for (const Window& window : found) {
            if (std::optional<ObjectRef> focused = findFocused(window.object, 1)) {
                return window.chromium && isDocument(*focused) ? settled(window, focused) : focused;
            }
        }
        // An active Chromium window asked for its tree just now: its page joins it shortly.
        const auto activeChromium =
            std::find_if(found.begin(), found.end(), [](const Window& w) { return w.active && w.chromium; });
        return activeChromium != found.end() ? settled(*activeChromium, std::nullopt) : std::nullopt;
    }

private:
    struct Window {
        ObjectRef object;
        bool active;
        bool chromium;
    };

    // A Chromium window whose page is still joining the tree has nothing, or the page itself,
    // focused at first; the focused field inside shows up a moment later. What was focused last
    // when it does not.
    std::optional<ObjectRef> settled(const Window& window, std::optional<ObjectRef> focusedSoFar)
    {
        for (int waited = 0; waited < chromiumWakeMs && !outOfTime(); waited += chromiumWakeStepMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(chromiumWakeStepMs));
            m_budget = searchNodeLimit;
            if (std::optional<ObjectRef> focused = findFocused(window.object, 1)) {
                if (!isDocument(*focused)) {
                    return focused;
                }
                focusedSoFar = focused;
            }
        }
        return focusedSoFar;
    }

    bool isDocument(const ObjectRef& node) const
    {
        const auto role = m_bus.call(node, accessibleInterface, QStringLiteral("GetRoleName"));
        return role && !role->isEmpty() && role->first().toString() == QLatin1String("document web");
    }

    bool outOfTime() { return --m_budget < 0 || std::chrono::steady_clock::now() - m_started > searchLimit; }

    // The showing windows of every application but ours (or only of the one the hint names).
    // Our own windows (the HUD, the configuration window) are never where text is dictated,
    // and asking them would be a call into this process's busy GUI thread.
    std::vector<Window> windows(std::optional<long> pid)
    {
        std::vector<Window> result;
        const long ownPid = static_cast<long>(getpid());
        for (const ObjectRef& app : m_bus.children({registryService, rootPath})) {
            const std::optional<long> appPid = m_bus.processId(app.service);
            if (!appPid || *appPid == ownPid || (pid && *appPid != *pid)) {
                continue;
            }
            const std::optional<QString> toolkit = m_bus.toolkit(app.service);
            const bool chromium = toolkit && isChromium(*toolkit);
            if (chromium) {
                m_bus.call(app, accessibleInterface, QStringLiteral("GetAttributes"));
            }
            for (const ObjectRef& window : m_bus.children(app)) {
                if (outOfTime()) {
                    return result;
                }
                const std::optional<StateSet> states = m_bus.states(window);
                if (states && states->has(State::showing)) {
                    result.push_back({window, states->has(State::active), chromium});
                }
            }
        }
        return result;
    }

    // Depth-first search for the focused object among showing nodes. The children of an object
    // that manages its descendants (a list or table of any length, made on demand) are not
    // walked.
    std::optional<ObjectRef> findFocused(const ObjectRef& node, int depth)
    {
        if (outOfTime() || depth > 64) {
            return std::nullopt;
        }
        const std::optional<StateSet> states = m_bus.states(node);
        if (!states || states->has(State::defunct)) {
            return std::nullopt;
        }
        if (states->has(State::focused)) {
            return node;
        }
        if ((depth > 1 && !states->has(State::showing)) || states->has(State::managesDescendants)) {
            return std::nullopt;
        }
        for (const ObjectRef& child : m_bus.children(node)) {
            if (m_budget < 0) {
                break;
            }
            if (std::optional<ObjectRef> found = findFocused(child, depth + 1)) {
                return found;
            }
        }
        return std::nullopt;
    }

    const AccessibilityConnection& m_bus;
    int m_budget = searchNodeLimit;
    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
};

// The character offset `reported` stands for when it was made by taking a character offset
// for a UTF-16 one and converting it to characters again.
qsizetype offsetConvertedTwice(const QString& text, qsizetype reported)
{
    if (reported >= text.size()) {
        return reported;
    }
    // The first offset whose count of characters within that many UTF-16 units is `reported`.
    qsizetype offset = reported;
    qsizetype characters =
        offset - std::count_if(text.cbegin(), text.cbegin() + offset, [](QChar c) { return c.isLowSurrogate(); });
    for (; characters < reported && offset < text.size(); ++offset) {
        characters += text.at(offset).isLowSurrogate() ? 0 : 1;
    }
    return offset;
}

std::optional<TextRange> firstSelection(const Element& element)
{
    const auto count = element.connection->call(element.object, textInterface, QStringLiteral("GetNSelections"));
    if (!count || count->isEmpty()) {
        return std::nullopt;
    }
    if (count->first().toInt() < 1) {
        const std::optional<QVariant> caret =
            element.connection->property(element.object, textInterface, QStringLiteral("CaretOffset"));
        if (!caret) {
            return std::nullopt;
        }
        return TextRange{caret->toInt(), 0};
    }
    const auto range = element.connection->call(element.object, textInterface, QStringLiteral("GetSelection"), {0});
    if (!range || range->size() < 2) {
        return std::nullopt;
    }
    int start = range->at(0).toInt();
    int end = range->at(1).toInt();
    // The caret sits at one end of a selection. Where it does not, the selection's offsets went
    // through the conversion from UTF-16 twice (Chromium does so after characters beyond U+FFFF):
    // undone against the text, they must meet the caret, or the selection is not known.
    const std::optional<QVariant> caret =
        element.connection->property(element.object, textInterface, QStringLiteral("CaretOffset"));
    if (caret && caret->toInt() != start && caret->toInt() != end) {
        const auto whole = element.connection->call(element.object, textInterface, QStringLiteral("GetText"), {0, -1});
        if (!whole || whole->isEmpty()) {
            return std::nullopt;
        }
        const QString text = whole->first().toString();
        start = int(offsetConvertedTwice(text, start));
        end = int(offsetConvertedTwice(text, end));
        if (caret->toInt() != start && caret->toInt() != end) {
            return std::nullopt;
        }
    }
    return TextRange{start, end - start};
}

std::optional<QString> textInRange(const Element& element, const TextRange& range)
{
    const auto text =
        element.connection->call(element.object, textInterface, QStringLiteral("GetText"),
                                 {static_cast<int>(range.location), static_cast<int>(range.location + range.length)});
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    return text->first().toString();
}

}  // namespace

AtspiBridge& AtspiBridge::shared()
{
    static AtspiBridge instance;
    return instance;
}

AtspiBridge::AtspiBridge() = default;

AtspiBridge::~AtspiBridge() = default;

std::shared_ptr<AccessibilityConnection> AtspiBridge::connection()
{
    const std::lock_guard lock(m_mutex);
    std::shared_ptr<AccessibilityConnection> current = m_connection.lock();
    if (!current) {
        current = AccessibilityConnection::open();
        m_connection = current;
    }
    return current;
}

std::optional<std::vector<long>> AtspiBridge::applicationProcessIds()
{
    std::shared_ptr<AccessibilityConnection> bus = connection();
    if (!bus) {
        return std::nullopt;
    }
    std::vector<long> processes;
    for (const ObjectRef& app : bus->children({registryService, rootPath})) {
        if (const std::optional<long> pid = bus->processId(app.service)) {
            processes.push_back(*pid);
        }
    }
    return processes;
}

bool AtspiBridge::isConnected()
{
    const std::lock_guard lock(m_mutex);
    return !m_connection.expired();
}

AccessibleElement AtspiBridge::focusedElement(const FocusSeedHint& hint)
{
    std::shared_ptr<AccessibilityConnection> bus = connection();
    if (!bus) {
        return {};
    }
    const std::optional<ObjectRef> focused = FocusSearch(*bus).run(hint ? hint() : std::nullopt);
    if (!focused) {
        return {};
    }
    return std::make_shared<Element>(Element{std::move(bus), *focused});
}

std::optional<AccessibilityValue> AtspiBridge::attribute(const AccessibleElement& element, const QString& name)
{
    const Element* target = elementOf(element);
    if (!target) {
        return std::nullopt;
    }
    if (name == QLatin1String("AXToolkit")) {
        const std::optional<QString> toolkit = target->connection->toolkit(target->object.service);
        return toolkit ? std::optional<AccessibilityValue>(*toolkit) : std::nullopt;
    }
    if (name == QLatin1String("AXApplication")) {
        const std::optional<QVariant> application = target->connection->property(
            {target->object.service, rootPath}, accessibleInterface, QStringLiteral("Name"));
        return application ? std::optional<AccessibilityValue>(application->toString()) : std::nullopt;
    }
    if (name == QLatin1String("AXRole")) {
        const auto role = target->connection->call(target->object, accessibleInterface, QStringLiteral("GetRoleName"));
        if (!role || role->isEmpty()) {
            return std::nullopt;
        }
        return role->first().toString();
    }
    const bool wantText = name == QLatin1String("AXSelectedText");
    if (!wantText && name != QLatin1String("AXSelectedTextRange")) {
        return std::nullopt;
    }
    const std::optional<TextRange> range = firstSelection(*target);
    if (!range) {
        return std::nullopt;
    }
    if (!wantText) {
        return *range;
    }
    if (range->length == 0) {
        return QString();
    }
    if (std::optional<QString> selected = textInRange(*target, *range)) {
        return *selected;
    }
    return std::nullopt;
}

std::optional<AccessibilityValue> AtspiBridge::parameterizedAttribute(const AccessibleElement& element,
                                                                      const QString& name,
                                                                      const AccessibilityValue& parameter)
{
    const Element* target = elementOf(element);
    if (!target || name != QLatin1String("AXStringForRange") || !std::holds_alternative<TextRange>(parameter)) {
        return std::nullopt;
    }
    if (std::optional<QString> content = textInRange(*target, std::get<TextRange>(parameter))) {
        return *content;
    }
    return std::nullopt;
}

}  // namespace vocalith
