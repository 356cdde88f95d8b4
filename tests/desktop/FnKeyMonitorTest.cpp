/*
 * Drives FnKeyMonitor with scripted key sources, so that edges, restarts and the fallback between
 * sources are tested without a keyboard. Harness gives the monitor a factory that makes one source
 * for each scripted result; the source that listens puts itself in a static pointer, through which
 * a test reports key states, and the resulting events collect in the harness. The harness must
 * outlive its monitor, because both callbacks hold its address.
 */
#include "desktop/FnKeyMonitor.h"

#include <gtest/gtest.h>

namespace vocalith {
namespace {

// A source whose key state the test sets by hand.
class ScriptedSource : public KeyStateSource {
public:
    explicit ScriptedSource(StartResult result, int* starts) : m_result(result), m_starts(starts) {}
    StartResult start(Handler handler) override
    {
        // Counted before the result is looked at, so a start that fails counts as well; the
        // counter lives in the harness because the monitor owns the sources.
        ++*m_starts;
        if (m_result == StartResult::listening) {
            current = this;
            m_handler = std::move(handler);
        }
        return m_result;
    }
    void stop() override
    {
        // A source that never listened leaves the pointer alone, so stopping it cannot unhook the
        // one that does.
        if (current == this) {
            current = nullptr;
        }
    }
    QStringList watchedDevices() const override { return {QStringLiteral("scripted")}; }
    // Needs a start that returned listening, since the handler is kept in that case alone.
    void report(bool held) { m_handler(held); }

    static inline ScriptedSource* current = nullptr;

private:
    StartResult m_result;
    int* m_starts;
    Handler m_handler;
};

struct Harness {
    // Read when the factory runs, one source per entry in this order, so a test sets it before
    // making the monitor.
    std::vector<KeyStateSource::StartResult> results{KeyStateSource::StartResult::listening};
    int starts = 0;
    std::vector<FnKeyEvent> events;

    std::unique_ptr<FnKeyMonitor> monitor(const QString& key = QStringLiteral("fn"))
    {
        auto m = std::make_unique<FnKeyMonitor>(PushToTalkKey::fromName(key), [this](const PushToTalkKey&) {
            std::vector<std::unique_ptr<KeyStateSource>> sources;
            for (auto r : results) {
                sources.push_back(std::make_unique<ScriptedSource>(r, &starts));
            }
            return sources;
        });
        m->setOnEvent([this](FnKeyEvent e) { events.push_back(e); });
        return m;
    }
};

using E = FnKeyEvent;

TEST(FnKeyMonitor, ReportsStrictlyAlternatingEdges)
{
    Harness h;
    auto monitor = h.monitor();
    ASSERT_TRUE(monitor->start().ok());
    for (bool held : {true, true, false, false, true, false}) {
        ScriptedSource::current->report(held);
    }
    // Six reports make four events: the second true and the second false repeat the known state
    // and are dropped.
    EXPECT_EQ(h.events, (std::vector<E>{E::pressed, E::released, E::pressed, E::released}));
}

TEST(FnKeyMonitor, StartTwiceKeepsOneSourceAndStopForgetsAHeldKey)
{
    Harness h;
    auto monitor = h.monitor();
    ASSERT_TRUE(monitor->start().ok());
    ASSERT_TRUE(monitor->start().ok());
    EXPECT_EQ(h.starts, 1);
    ScriptedSource::current->report(true);
    monitor->stop();
    EXPECT_EQ(ScriptedSource::current, nullptr);
    ASSERT_TRUE(monitor->start().ok());
    ScriptedSource::current->report(true);  // still held after the restart
    // Two presses with no release between them: stop sends no release, and had it kept the held
    // state, the report after the restart would have been dropped as a repeat.
    EXPECT_EQ(h.events, (std::vector<E>{E::pressed, E::pressed}));
}

TEST(FnKeyMonitor, FallsBackToTheNextSourceAndFailsWithTheRightError)
{
    using R = KeyStateSource::StartResult;
    struct Case {
        const char* name;
        QString key;
        std::vector<R> results;
        std::optional<FnKeyMonitorError> error;
        QString description;
    };
    // A failed source decides the error even when a later one merely has nothing to listen to, and
    // an unknown key name fails although its source would listen.
    const std::vector<Case> cases = {
        {"second source listens", QStringLiteral("rightctrl"), {R::nothingToListenTo, R::listening}, std::nullopt, {}},
        {"nothing to listen to",
         QStringLiteral("fn"),
         {R::nothingToListenTo},
         FnKeyMonitorError::inputMonitoringPermissionMissing,
         QStringLiteral("Input Monitoring permission is required for Fn key detection.")},
        {"a source failed",
         QStringLiteral("f13"),
         {R::failed, R::nothingToListenTo},
         FnKeyMonitorError::eventTapCreationFailed,
         QStringLiteral("Unable to create a global keyboard event tap for Fn key monitoring.")},
        {"unknown key name",
         QStringLiteral("notakey"),
         {R::listening},
         FnKeyMonitorError::eventTapCreationFailed,
         QStringLiteral("Unable to create a global keyboard event tap for Fn key monitoring.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.results = c.results;
        auto monitor = h.monitor(c.key);
        const Result<void> result = monitor->start();
        EXPECT_EQ(monitor->isStarted(), !c.error.has_value());
        if (c.error) {
            ASSERT_FALSE(result.ok());
            EXPECT_TRUE(result.error().is(*c.error));
            EXPECT_EQ(result.error().domain, QStringLiteral("FnKeyMonitorError"));
            EXPECT_EQ(result.error().description, c.description);
        } else {
            EXPECT_TRUE(result.ok());
        }
    }
}

}  // namespace
}  // namespace vocalith
