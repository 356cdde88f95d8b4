#pragma once

#include "PulseAudioEnvironment.h"
#include "TextFieldPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

namespace vocalith::test {

// Spins this thread's event loop until `done` holds; false when `timeoutMs` passed first.
template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

// The field's text once it equals `expected`, or what it holds when a generous time has passed
// (a transcription may take seconds before the first key arrives).
inline QString fieldText(TextFieldPeer& field, const QString& expected)
{
    QString last;
    waitUntil(
        [&] {
            last = field.text().value_or(QString());
            return last == expected;
        },
        60000);
    return last;
}

// The running test's own log file for the application, in `dir`.
inline QString applicationLogFor(const QString& dir)
{
    const QString test =
        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()).replace(u'/', u'-');
    return dir + QStringLiteral("/vocalith-") + test + QStringLiteral(".log");
}

// The preferences the application starts with: its push-to-talk key and OpenAI as the provider.
inline void preferOpenAIWithKey(const QString& key)
{
    QSettings prefs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vocalith/Vocalith.conf"),
                    QSettings::IniFormat);
    prefs.setValue(QStringLiteral("Vocalith.PushToTalkKey"), key);
    prefs.setValue(QStringLiteral("Vocalith.TranscriptionProvider"), QStringLiteral("openai"));
    prefs.sync();
}

// Ends the application as a session's end does (SIGTERM) and checks that it ended cleanly, not
// by a crash on the way out; `output` gives its log for the message.
inline void stopCleanly(std::unique_ptr<ChildProcess>& app, const std::function<QString()>& output)
{
    if (!app) {
        return;
    }
    app->signal(SIGTERM);
    const bool ended = app->waitForExit(20000);
    EXPECT_TRUE(ended) << "vocalith did not quit on SIGTERM";
    EXPECT_TRUE(!ended || app->exitCode() == 0)
        << "vocalith ended with status " << app->exitCode() << ", signal " << app->endSignal() << ":\n"
        << output().toStdString();
    // Quitting with the windows open is silent: no window reads a part of the application that
    // is already gone.
    const QString said = output();
    EXPECT_FALSE(said.contains(QLatin1String("qrc:/vocalith/")) && said.contains(QLatin1String("TypeError")))
        << "the windows complained at quit:\n"
        << said.toStdString();
    app->killAndWait();
    app.reset();
}

}  // namespace vocalith::test
