// The configuration window as a person who does not read English, does not use a mouse or uses
// a screen reader meets it: read over the accessibility bus, as a screen reader reads it.
#include "FakeMenuBarController.h"
#include "UiTestSupport.h"
#include "app/ui/ConfigurationWindowController.h"
#include "app/ui/Translations.h"
#include "app/ui/TrayItem.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace vocalith;
using vocalith::test::FakeMenuBarController;
using vocalith::test::findVisibleItem;
using vocalith::test::waitUntil;

namespace {

// What the accessibility bus says about this process (tests/e2e/atspi_window.py `mode`), one
// entry a line. The event loop runs meanwhile: the bus asks this process's main thread.
QStringList readOverTheBus(const char* mode)
{
    // The application appears on the bus a moment after its first window: the reader is asked
    // again until it finds it.
    QString problem;
    for (int attempt = 0; attempt < 20; ++attempt) {
        QProcess reader;
        reader.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(VOCALITH_SOURCE_DIR "/tests/e2e/atspi_window.py"),
                      QString::number(QCoreApplication::applicationPid()), QString::fromLatin1(mode)});
        if (!waitUntil([&] { return reader.state() == QProcess::NotRunning; }, 60000)) {
            reader.kill();
            reader.waitForFinished();
        }
        if (reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0) {
            return QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        }
        problem = QString::fromUtf8(reader.readAllStandardError());
        waitUntil([] { return false; }, 500);
    }
    ADD_FAILURE() << "this process is not on the accessibility bus: " << problem.toStdString();
    return {};
}

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

class ConfigurationWindowOnTheBus : public ::testing::Test {
protected:
    void TearDown() override { presenter.reset(); }

    void show()
    {
        presenter->show(controller);
        ASSERT_TRUE(waitUntil([&] { return presenter->window()->isExposed() && presenter->content() != nullptr; }));
        settle();
    }

    QQuickItem* item(const char* name) const
    {
        return findVisibleItem(presenter->content(), QString::fromLatin1(name));
    }

    FakeMenuBarController controller;
    std::unique_ptr<ConfigurationWindowController> presenter = std::make_unique<ConfigurationWindowController>();
};

}  // namespace

TEST(Translations, TheFirstLanguageOfTheSessionWithATranslationIsChosen)
{
    const QStringList shipped{QStringLiteral("de"), QStringLiteral("fr")};
    const struct {
        QStringList session;
        QString chosen;
    } cases[] = {
        {{QStringLiteral("de-DE")}, QStringLiteral("de")},
        {{QStringLiteral("fr_CA.UTF-8")}, QStringLiteral("fr")},
        {{QStringLiteral("pt-BR"), QStringLiteral("fr-FR"), QStringLiteral("de")}, QStringLiteral("fr")},
        // English is the source language: before any translation, it wins.
        {{QStringLiteral("en-GB"), QStringLiteral("de")}, QString()},
        {{QStringLiteral("C")}, QString()},
        {{QStringLiteral("xx")}, QString()},
        {{}, QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Translations::chooseLanguage(c.session, shipped), c.chosen) << c.session.join(u':').toStdString();
    }
    EXPECT_EQ(Translations::availableLanguages(), shipped);
}

// Run once per session language (LANGUAGE, LANG, ... as ctest sets them): the translation the
// session asks for is loaded at start, and the window and the tray's menu read in it.
TEST_F(ConfigurationWindowOnTheBus, WindowAndTrayReadInTheSessionLanguage)
{
    const QString language = Translations::installForSession(*QCoreApplication::instance());
    EXPECT_EQ(language, qEnvironmentVariable("VOCALITH_EXPECTED_LANGUAGE"));
    const struct {
        QString language;
        QStringList window;
        QStringList tray;
    } expectations[] = {
        {QString(),
         {QStringLiteral("Setup"), QStringLiteral("Preferences"), QStringLiteral("Permissions"),
          QStringLiteral("Done")},
         {QStringLiteral("Status: Ready"), QStringLiteral("Configure"), QStringLiteral("Quit")}},
        {QStringLiteral("de"),
         {QStringLiteral("Einrichtung"), QStringLiteral("Einstellungen"), QStringLiteral("Berechtigungen"),
          QStringLiteral("Fertig")},
         {QStringLiteral("Status: Bereit"), QStringLiteral("Einrichten"), QStringLiteral("Beenden")}},
        {QStringLiteral("fr"),
         {QStringLiteral("Mise en route"), QStringLiteral("Préférences"), QStringLiteral("Autorisations"),
          QStringLiteral("Terminé")},
         {QStringLiteral("État\u00a0: Prêt"), QStringLiteral("Configurer"), QStringLiteral("Quitter")}},
    };
    show();
    const QStringList texts = readOverTheBus("texts");
    TrayItem tray(controller);
    emit tray.menu()->aboutToShow();
    QStringList menu;
    for (QAction* action : tray.menu()->actions()) {
        menu << action->text();
    }
    for (const auto& expected : expectations) {
        for (const QString& text : expected.window) {
            EXPECT_EQ(texts.contains(text), expected.language == language) << text.toStdString();
        }
        for (const QString& text : expected.tray) {
            EXPECT_EQ(menu.contains(text), expected.language == language) << text.toStdString();
        }
    }
}

// A screen reader names every control it lands on: in each state the window can be in, on both
// pages, no control is left without a name, and the key fields are password fields.
TEST_F(ConfigurationWindowOnTheBus, EveryControlHasANameAndItsRole)
{
    controller.recent = {QStringLiteral("The last transcript")};
    controller.configuration().tray = false;
    controller.configuration().portal = true;
    controller.configuration().consent = QStringLiteral("denied");
    controller.configuration().shortcutOffered = true;
    controller.configuration().shortcutDetails = QStringLiteral("Name: Vocalith\nCommand: vocalith toggle\nKey: F9");
    controller.permissions().snapshot = FakeMenuBarController::snapshot("notDetermined", "denied", "denied");
    show();
    for (const int page : {0, 1}) {
        SCOPED_TRACE(page);
        item("pageTabs")->setProperty("currentIndex", page);
        settle();
        const QStringList controls = readOverTheBus("controls");
        EXPECT_GT(controls.size(), 5);
        for (const QString& control : controls) {
            // Qt Quick never gives a password field a name (so that no name can be its text): a
            // screen reader reads its description instead.
            const int said = control.startsWith(QLatin1String("password text\t")) ? 2 : 1;
            EXPECT_FALSE(control.section(u'\t', said, said).trimmed().isEmpty())
                << control.toStdString() << " has no name, among:\n"
                << controls.join(u'\n').toStdString();
        }
        if (page == 1) {
            EXPECT_TRUE(controls.contains(QStringLiteral("password text\t\tPaste an OpenAI key (sk-…)")))
                << controls.join(u'\n').toStdString();
            EXPECT_TRUE(controls.contains(QStringLiteral("password text\t\tPaste a Deepgram API key")));
        }
    }
}

// Without a pointer: Tab reaches every control in turn and comes round again, Space and Enter
// press the button that has the focus (Enter not the window's default button then), and Escape
// closes the window.
TEST_F(ConfigurationWindowOnTheBus, TheWholeWindowWorksFromTheKeyboard)
{
    controller.recent = {QStringLiteral("The last transcript")};
    controller.configuration().tray = false;
    show();
    QQuickWindow* window = presenter->window();
    QQuickItem* scroller = item("scroller");
    ASSERT_NE(scroller, nullptr);
    qreal scrolled = 0;
    QStringList visited;
    QQuickItem* first = nullptr;
    for (int i = 0; i < 100; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        settle();
        QQuickItem* focused = window->activeFocusItem();
        ASSERT_NE(focused, nullptr);
        if (focused == first) {
            break;
        }
        if (first == nullptr) {
            first = focused;
        }
        visited << focused->objectName();
        // Scrolled into view where the window is shorter than its content.
        const QRectF shown = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        EXPECT_TRUE(QRectF(QPointF(0, 0), window->size()).contains(shown))
            << focused->objectName().toStdString() << " is out of view";
        scrolled = std::max(scrolled, scroller->property("contentY").toReal());
    }
    EXPECT_EQ(window->activeFocusItem(), first) << "Tab never came round: " << visited.join(u' ').toStdString();
    EXPECT_GT(scrolled, 0) << "the window is expected taller than the screen here";
    for (const char* name : {"setupTab", "preferencesTab", "provider-openai", "recentTranscripts",
                             "copyTranscriptButton", "quitButton", "signOutButton", "tryItBox", "doneButton"}) {
        EXPECT_TRUE(visited.contains(QLatin1String(name)))
            << name << " is not reached: " << visited.join(u' ').toStdString();
    }

    const struct {
        const char* button;
        Qt::Key key;
        QString call;
    } presses[] = {
        {"copyTranscriptButton", Qt::Key_Space, QStringLiteral("copy:The last transcript")},
        {"quitButton", Qt::Key_Return, QStringLiteral("quitApp")},
        {"quitButton", Qt::Key_Enter, QStringLiteral("quitApp")},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.button);
        controller.calls.clear();
        QQuickItem* button = item(press.button);
        ASSERT_NE(button, nullptr);
        button->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, press.key);
        settle();
        EXPECT_EQ(controller.calls, QStringList{press.call});
    }

    controller.calls.clear();
    QTest::keyClick(window, Qt::Key_Escape);
    settle();
    EXPECT_EQ(controller.calls, QStringList{QStringLiteral("closeConfiguration")});
}

namespace {

QStringList warnings;

void collectWarning(QtMsgType, const QMessageLogContext&, const QString& message)
{
    warnings << message;
}

}  // namespace

// At quit the application's parts go before the window, the Preferences page's first: the
// window's content goes with them, and nothing reads a part that is gone.
TEST_F(ConfigurationWindowOnTheBus, QuittingWithTheWindowOpenSaysNothing)
{
    auto quitting = std::make_unique<FakeMenuBarController>();
    presenter->show(*quitting);
    ASSERT_TRUE(waitUntil([&] { return presenter->window()->isExposed() && presenter->content() != nullptr; }));
    settle();
    item("pageTabs")->setProperty("currentIndex", 1);
    settle();
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarning);
    quitting.reset();
    settle();
    presenter.reset();
    settle();
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, QStringList());
}
