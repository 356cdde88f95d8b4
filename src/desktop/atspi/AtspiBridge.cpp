#include "desktop/atspi/AtspiBridge.h"

#include "core/SystemLog.h"
#include "desktop/atspi/AccessibilityBus.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <unistd.h>

namespace vocalith {

namespace {

constexpr auto callLimit = std::chrono::seconds(8);
constexpr int searchNodeLimit = 4000;

QString takeString(gchar* text)
{
    QString result = QString::fromUtf8(text ? text : "");
    g_free(text);
    return result;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (!states) {
        return false;
    }
    const bool result = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return result;
}

}  // namespace

struct AtspiBridge::Impl {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;

    // Touched on the bridge thread only.
    bool initialized = false;
    AtspiEventListener* listener = nullptr;
    AtspiAccessible* focused = nullptr;

    Impl()
    {
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        thread = std::thread([this] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
    }

    ~Impl()
    {
        runOnThread([this] {
            setFocused(nullptr);
            if (listener) {
                atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
                g_object_unref(listener);
                listener = nullptr;
            }
            return true;
        });
        g_main_loop_quit(loop);
        thread.join();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Runs `work` on the bridge thread and waits for it; none when it does not finish in time.
    template <typename F> auto runOnThread(F work) -> std::optional<decltype(work())>
    {
        using R = decltype(work());
        struct Job {
            F work;
            std::promise<R> promise;
        };
        auto* job = new Job{std::move(work), {}};
        std::future<R> result = job->promise.get_future();
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                j->promise.set_value(j->work());
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<Job*>(data); });
        if (result.wait_for(callLimit) != std::future_status::ready) {
            return std::nullopt;
        }
        return result.get();
    }

    AccessibleElement wrap(AtspiAccessible* accessible)
    {
        if (!accessible) {
            return {};
        }
        g_object_ref(accessible);
        GMainContext* owner = g_main_context_ref(context);
        // The last reference may be dropped on any thread; libatspi's object cache is not
        // thread-safe, so the object is released on the bridge thread.
        return AccessibleElement(accessible, [owner](void* object) {
            g_main_context_invoke_full(
                owner, G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    g_object_unref(data);
                    return G_SOURCE_REMOVE;
                },
                object, nullptr);
            g_main_context_unref(owner);
        });
    }

    void setFocused(AtspiAccessible* accessible)
    {
        if (accessible) {
            g_object_ref(accessible);
        }
        if (focused) {
            g_object_unref(focused);
        }
        focused = accessible;
    }

    // Our own windows (the HUD, the configuration window) are never where text is dictated,
    // and asking them would be a call into this process's busy GUI thread.
    static bool isOwnApplication(AtspiAccessible* accessible)
    {
        GError* error = nullptr;
        const long pid = static_cast<long>(atspi_accessible_get_process_id(accessible, &error));
        g_clear_error(&error);
        return pid == static_cast<long>(getpid());
    }

    static void onFocusEvent(AtspiEvent* event, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        if (event->detail1 == 1) {
            if (!isOwnApplication(event->source)) {
                self->setFocused(event->source);
            }
        } else if (event->source == self->focused) {
            self->setFocused(nullptr);
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    bool ensureInitialized()
    {
        if (initialized) {
            return true;
        }
        if (!accessibilityBusStatus().present) {
            return false;
        }
        // atspi_init attaches the accessibility bus to GLib's default context, which is the
        // GUI thread's: only afterwards can it be moved to this thread's context. The other order
        // left the bus dispatched on the GUI thread while this thread called into libatspi.
        const int status = atspi_init();
        if (status != 0 && status != 1) {
            return false;
        }
        atspi_set_main_context(context);
        atspi_set_timeout(3000, 15000);
        listener = atspi_event_listener_new(&Impl::onFocusEvent, this, nullptr);
        GError* error = nullptr;
        if (!atspi_event_listener_register(listener, "object:state-changed:focused", &error)) {
            static const SystemLog log(QStringLiteral("SelectionDetector"));
            log.error(u"Cannot listen to focus changes on the accessibility bus: %1",
                      {pub(QString::fromUtf8(error ? error->message : "unknown error"))});
            g_clear_error(&error);
        }
        initialized = true;
        return true;
    }

    // Depth-first search for the focused object among showing nodes.
    static AtspiAccessible* findFocused(AtspiAccessible* node, int depth, int& budget)
    {
        if (--budget < 0 || depth > 64) {
            return nullptr;
        }
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        if (!states) {
            return nullptr;
        }
        const bool isFocused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        const bool isShowing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        g_object_unref(states);
        if (isFocused) {
            return static_cast<AtspiAccessible*>(g_object_ref(node));
        }
        if (depth > 0 && !isShowing) {
            return nullptr;
        }
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count && budget >= 0; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child) {
                continue;
            }
            AtspiAccessible* found = findFocused(child, depth + 1, budget);
            g_object_unref(child);
            if (found) {
                return found;
            }
        }
        return nullptr;
    }

    // The showing windows of every application but ours (or only of the one the hint names),
    // each with whether it is the active one. Released with g_object_unref.
    struct Window {
        AtspiAccessible* accessible;
        bool active;
    };
    static std::vector<Window> windows(std::optional<long> pid)
    {
        std::vector<Window> result;
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) {
            return result;
        }
        const int apps = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < apps; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app) {
                continue;
            }
            GError* error = nullptr;
            const long appPid = static_cast<long>(atspi_accessible_get_process_id(app, &error));
            g_clear_error(&error);
            const bool wanted = appPid != static_cast<long>(getpid()) && (!pid || appPid == *pid);
            const int count = wanted ? atspi_accessible_get_child_count(app, nullptr) : 0;
            for (int j = 0; j < count; ++j) {
                AtspiAccessible* window = atspi_accessible_get_child_at_index(app, j, nullptr);
                if (!window) {
                    continue;
                }
                AtspiStateSet* states = atspi_accessible_get_state_set(window);
                const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
                const bool active = states && atspi_state_set_contains(states, ATSPI_STATE_ACTIVE);
                if (states) {
                    g_object_unref(states);
                }
                if (showing) {
                    result.push_back({window, active});
                } else {
                    g_object_unref(window);
                }
            }
            g_object_unref(app);
        }
        g_object_unref(desktop);
        return result;
    }

    // The first focused object in the active window, then in the other windows. The active
    // window first: a search of every window in turn would spend its node limit in the large
    // trees of applications the user is not typing into (where no X input focus names the
    // application, as for native Wayland windows).
    AtspiAccessible* seedFocus(const FocusSeedHint& hint)
    {
        std::vector<Window> found = windows(hint ? hint() : std::nullopt);
        std::stable_partition(found.begin(), found.end(), [](const Window& w) { return w.active; });
        AtspiAccessible* focusedObject = nullptr;
        int budget = searchNodeLimit;
        for (const Window& window : found) {
            if (!focusedObject) {
                focusedObject = findFocused(window.accessible, 1, budget);
            }
            g_object_unref(window.accessible);
        }
        return focusedObject;
    }

    AccessibleElement focusedElement(const FocusSeedHint& hint)
    {
        if (!ensureInitialized()) {
            return {};
        }
        if (focused) {
            atspi_accessible_clear_cache(focused);
            if (hasState(focused, ATSPI_STATE_FOCUSED)) {
                return wrap(focused);
            }
            setFocused(nullptr);
        }
        AtspiAccessible* found = seedFocus(hint);
        setFocused(found);
        if (found) {
            g_object_unref(found);
        }
        return wrap(focused);
    }
};

namespace {

// The text interface of an element, or none; released with g_object_unref.
AtspiText* textOf(const AccessibleElement& element)
{
    return element ? atspi_accessible_get_text_iface(static_cast<AtspiAccessible*>(element.get())) : nullptr;
}

std::optional<TextRange> firstSelection(AtspiText* text)
{
    GError* error = nullptr;
    const int count = atspi_text_get_n_selections(text, &error);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    if (count < 1) {
        const int caret = atspi_text_get_caret_offset(text, &error);
        if (error) {
            g_error_free(error);
            return std::nullopt;
        }
        return TextRange{caret, 0};
    }
    AtspiRange* range = atspi_text_get_selection(text, 0, &error);
    if (error || !range) {
        g_clear_error(&error);
        if (range) {
            g_boxed_free(ATSPI_TYPE_RANGE, range);
        }
        return std::nullopt;
    }
    const TextRange result{range->start_offset, range->end_offset - range->start_offset};
    g_boxed_free(ATSPI_TYPE_RANGE, range);
    return result;
}

std::optional<QString> textInRange(AtspiText* text, const TextRange& range)
{
    GError* error = nullptr;
    gchar* content = atspi_text_get_text(text, static_cast<gint>(range.location),
                                         static_cast<gint>(range.location + range.length), &error);
    if (error) {
        g_error_free(error);
        g_free(content);
        return std::nullopt;
    }
    return takeString(content);
}

}  // namespace

AtspiBridge& AtspiBridge::shared()
{
    static AtspiBridge instance;
    return instance;
}

AtspiBridge::AtspiBridge() : d(std::make_unique<Impl>()) {}

AtspiBridge::~AtspiBridge() = default;

AccessibleElement AtspiBridge::focusedElement(const FocusSeedHint& hint)
{
    return d->runOnThread([this, hint] { return d->focusedElement(hint); }).value_or(AccessibleElement{});
}

std::optional<AccessibilityValue> AtspiBridge::attribute(const AccessibleElement& element, const QString& name)
{
    if (name == QLatin1String("AXRole")) {
        auto role = d->runOnThread([element]() -> std::optional<AccessibilityValue> {
            if (!element) {
                return std::nullopt;
            }
            GError* error = nullptr;
            gchar* roleName = atspi_accessible_get_role_name(static_cast<AtspiAccessible*>(element.get()), &error);
            if (error) {
                g_error_free(error);
                return std::nullopt;
            }
            const QString result = QString::fromUtf8(roleName);
            g_free(roleName);
            return result;
        });
        return role.value_or(std::nullopt);
    }
    const bool wantText = name == QLatin1String("AXSelectedText");
    if (!wantText && name != QLatin1String("AXSelectedTextRange")) {
        return std::nullopt;
    }
    auto value = d->runOnThread([element, wantText]() -> std::optional<AccessibilityValue> {
        AtspiText* text = textOf(element);
        if (!text) {
            return std::nullopt;
        }
        std::optional<AccessibilityValue> result;
        if (const std::optional<TextRange> range = firstSelection(text)) {
            if (!wantText) {
                result = *range;
            } else if (range->length == 0) {
                result = QString();
            } else if (std::optional<QString> selected = textInRange(text, *range)) {
                result = *selected;
            }
        }
        g_object_unref(text);
        return result;
    });
    return value.value_or(std::nullopt);
}

std::optional<AccessibilityValue> AtspiBridge::parameterizedAttribute(const AccessibleElement& element,
                                                                      const QString& name,
                                                                      const AccessibilityValue& parameter)
{
    if (name != QLatin1String("AXStringForRange") || !std::holds_alternative<TextRange>(parameter)) {
        return std::nullopt;
    }
    const TextRange range = std::get<TextRange>(parameter);
    auto value = d->runOnThread([element, range]() -> std::optional<AccessibilityValue> {
        AtspiText* text = textOf(element);
        if (!text) {
            return std::nullopt;
        }
        std::optional<AccessibilityValue> result;
        if (std::optional<QString> content = textInRange(text, range)) {
            result = *content;
        }
        g_object_unref(text);
        return result;
    });
    return value.value_or(std::nullopt);
}

}  // namespace vocalith
