// Saves pictures of the HUD in each mode and of the configuration window, drawn on a private
// Xvfb display with a stand-in controller, in the session's language (LANGUAGE, LANG, ...) and at
// its scale (QT_SCALE_FACTOR, 2 unless set).
// Usage: vocalith_ui_screenshots OUTPUT_DIR [windows] [dark]
//   windows  only the configuration window's Setup and Preferences pages
//   dark     in the dark palette a desktop that prefers dark gets
#include "DisplaySession.h"
#include "FakeMenuBarController.h"
#include "UiTestSupport.h"
#include "app/ui/ConfigurationWindowController.h"
#include "app/ui/DesktopColorScheme.h"
#include "app/ui/RecordingHUDWindowController.h"
#include "app/ui/SymbolImages.h"
#include "app/ui/Translations.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSvgRenderer>

#include <algorithm>
#include <cstdio>

using namespace vocalith;
using vocalith::test::FakeMenuBarController;
using vocalith::test::waitUntil;

namespace {

// Returns the window's content in device pixels with the ratio attached, so callers can lay it out
// in logical units. At a scale of 2 a 93x42 panel gives an image of 186x84 pixels.
QImage grab(QQuickWindow* window)
{
    waitUntil([&] { return window->isExposed(); });
    // Let pending layout, image loads and animations finish.
    for (int i = 0; i < 20; ++i) {
        // Twenty rounds of at most 20 ms each, so no more than about 0.4 s; a round ends early
        // when nothing is pending.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QImage image = window->grabWindow();
    image.setDevicePixelRatio(window->devicePixelRatio());
    return image;
}

// The pill over a stretch of desktop, as it appears above other windows.
QImage onBackdrop(const QImage& pill)
{
    const qreal ratio = pill.devicePixelRatio();
    const QSize logical(360, 110);
    // Allocated in device pixels but painted in logical units once the ratio is set: at a ratio of
    // 2 it is 720x220 pixels for a 360x110 drawing. Without the ratio the pill would be drawn at
    // the wrong size.
    QImage canvas(logical * ratio, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    QPainter painter(&canvas);
    QLinearGradient sky(0, 0, logical.width(), logical.height());
    sky.setColorAt(0, QColor(0x5b, 0x7d, 0xb1));
    sky.setColorAt(1, QColor(0xc9, 0x8f, 0xa8));
    painter.fillRect(QRect(QPoint(), logical), sky);
    // Back to logical size for centring: 186x84 pixels at ratio 2 are 93x42, which puts the pill
    // at (133.5, 34).
    const QSizeF size = QSizeF(pill.size()) / ratio;
    painter.drawImage(QPointF((logical.width() - size.width()) / 2, (logical.height() - size.height()) / 2), pill);
    return canvas;
}

// Prints the path of each written picture on standard output and a failure on standard error; the
// caller collects the result and decides whether to go on.
bool save(const QImage& image, const QDir& dir, const QString& name)
{
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool hudShots(const QDir& dir)
{
    RecordingHUDWindowController hud;
    const std::pair<const char*, RecordingHUDMode> modes[] = {
        {"hud-recording", RecordingHUDMode::recording()},
        {"hud-recording-edit", RecordingHUDMode::recordingEditCommand()},
        {"hud-recording-transcript", RecordingHUDMode::recordingWithTranscript(
                                         QStringLiteral("Let's meet on Thursday at ten to go over the draft"))},
        {"hud-transcribing", RecordingHUDMode::transcribing()},
        {"hud-editing", RecordingHUDMode::editing()},
        {"hud-message", RecordingHUDMode::message(QStringLiteral("Copied to clipboard"))},
        {"hud-message-short", RecordingHUDMode::message(QStringLiteral("Text copied"))},
    };
    bool ok = true;
    // A middle level, so the dots of the recording pictures are drawn partly grown instead of at
    // rest.
    hud.update(0.45f);
    for (const auto& [name, mode] : modes) {
        hud.setMode(mode);
        hud.show();
        // save stands before ok, so the picture is still taken after an earlier failure; the other
        // way round, && would skip it.
        ok = save(onBackdrop(grab(hud.panel())), dir, QString::fromLatin1(name)) && ok;
    }
    hud.hide();
    return ok;
}

// GNOME on Wayland before the person allowed typing, as the application reports it there.
void asOnGnome(FakeMenuBarController& gnome)
{
    gnome.configuration().portal = true;
    gnome.configuration().consent = QStringLiteral("notDetermined");
    // The application's own texts, in the session's language (ConfigurationWindowState).
    const auto tr = [](const char* text) {
        // The lookup uses the class name as context and the English text as key. A text that
        // differs from the one in the translation file is returned untranslated, so these strings
        // have to stay identical to the application's.
        return QCoreApplication::translate("vocalith::ConfigurationWindowState", text);
    };
    gnome.configuration().consentSteps =
        tr("Vocalith asks when it starts, or when you choose “Allow Vocalith to type” here: tick “Allow "
           "remote interaction” and choose “Share” in the desktop's dialog.") +
        u' ' + tr("This desktop asks again every time Vocalith starts.");
    // Three sentences separated by line breaks. The characters for %1 are filled in after
    // translation, so a translated text has to keep the placeholder.
    gnome.configuration().routes =
        tr("Vocalith types into other applications with the desktop's permission.") + u'\n' +
        tr("Characters your keyboard layout lacks are pasted instead of typed: %1, emoji and other scripts.")
            .arg(QStringLiteral("\u00e0\u00e1\u00e2\u00e4\u00e9\u00fc\u00df\u2013\u2014\u201c\u201d\u2026\u20ac")) +
        u'\n' +
        tr("There is no tray icon on this desktop: open Vocalith from the application launcher to come back "
           "to this window.");
    // No tray host, no input group: the tray's menu and the GNOME shortcut are in the window.
    gnome.configuration().tray = false;
    gnome.permissions().snapshot = FakeMenuBarController::snapshot("granted", "granted", "denied");
    gnome.configuration().shortcutOffered = true;
    gnome.configuration().shortcutDetails =
        QStringLiteral("Name: Vocalith dictation\nCommand: /usr/bin/vocalith toggle\nKey: Control_R");
    gnome.recent = {QStringLiteral("Let's meet on Thursday at ten and go through the release notes together."),
                    QStringLiteral("Thanks, that works for me.")};
}

bool configurationShots(const QDir& dir)
{
    // One window is shown with one controller after another, so each show has to replace
    // everything the previous state displayed.
    ConfigurationWindowController window;
    bool ok = true;

    FakeMenuBarController ready;
    window.show(ready);
    ok = save(grab(window.window()), dir, QStringLiteral("configuration-ready")) && ok;

    FakeMenuBarController newUser;
    // Signed out, without an address or key and with permissions still open: the state in which
    // the page has the most left to ask for.
    newUser.account().signedIn = false;
    newUser.account().email.clear();
    newUser.account().keyConfigured = false;
    newUser.permissions().snapshot = FakeMenuBarController::snapshot("notDetermined", "denied", "granted");
    window.show(newUser);
    ok = save(grab(window.window()), dir, QStringLiteral("configuration-new-user")) && ok;

    FakeMenuBarController signingIn;
    signingIn.account().signedIn = false;
    // Signed out with a sign-in under way, together with a failure text for the key monitor, so
    // both appear in one picture.
    signingIn.account().signingIn = true;
    signingIn.account().keyConfigured = false;
    signingIn.permissions().snapshot = FakeMenuBarController::snapshot("granted", "granted", "denied");
    signingIn.permissions().monitorFailure =
        QStringLiteral("Input Monitoring permission is required to watch the Fn key.");
    window.show(signingIn);
    ok = save(grab(window.window()), dir, QStringLiteral("configuration-signing-in")) && ok;

    FakeMenuBarController gnome;
    asOnGnome(gnome);
    window.show(gnome);
    ok = save(grab(window.window()), dir, QStringLiteral("configuration-gnome")) && ok;
    // Further down, the shortcut as it will be written.
    QQuickItem* section = vocalith::test::findVisibleItem(window.content(), QStringLiteral("gnomeShortcutSection"));
    // The scrolling item is taken to be the first child of the content; value(0) gives null for an
    // empty list, which the check below turns into an error.
    QQuickItem* flickable = window.content()->childItems().value(0);
    if (section == nullptr || flickable == nullptr) {
        std::fprintf(stderr, "no GNOME shortcut section\n");
        return false;
    }
    // The position is measured in the scrolled content, not in the view, so it does not depend on
    // how far the page is scrolled now. Taking off 200 leaves the section 200 units below the top
    // edge: a section at 900 gives a contentY of 700.
    flickable->setProperty(
        "contentY",
        section->mapToItem(flickable->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y() - 200);
    ok = save(grab(window.window()), dir, QStringLiteral("configuration-gnome-shortcut")) && ok;
    // Closed while the last controller still exists: the controllers are declared after the
    // window, so they are destroyed before it.
    window.close();
    return ok;
}

// The Preferences page for a new user, filled in, and on a desktop without a keyring.
bool preferencesShots(const QDir& dir)
{
    ConfigurationWindowController window;
    bool ok = true;
    // Sets the state, switches to the Preferences page and saves it. A missing tab bar counts as a
    // failed picture and does not end the series.
    const auto showPreferences = [&](FakeMenuBarController& controller, const char* name) {
        window.show(controller);
        QQuickItem* tabs = vocalith::test::findVisibleItem(window.content(), QStringLiteral("pageTabs"));
        if (tabs == nullptr) {
            std::fprintf(stderr, "no page tabs\n");
            return false;
        }
        // Index 1 is the Preferences page. It is set after each show, so the picture does not
        // depend on which page show leaves open.
        tabs->setProperty("currentIndex", 1);
        return save(grab(window.window()), dir, QString::fromLatin1(name));
    };

    FakeMenuBarController newUser;
    ok = showPreferences(newUser, "preferences-new-user") && ok;

    FakeMenuBarController filledIn;
    auto& p = filledIn.preferences();
    p.key = QStringLiteral("rightctrl");
    p.label = QStringLiteral("Right Ctrl");
    p.toggle = true;
    p.keyState = QStringLiteral("Using your own key from the keyring (…3f9a).");
    p.openAIHint = QStringLiteral("…3f9a");
    p.keyStatus = QStringLiteral("The OpenAI key is stored in the keyring.");
    p.serverOrigin = QStringLiteral("http://localhost:8000");
    p.serverModel = QStringLiteral("Systran/faster-whisper-small");
    p.serverNote = QStringLiteral("http://localhost:8000 works: it heard nothing in the silence.");
    p.spokenLanguage = QStringLiteral("de");
    // The entry with the empty name stands for the system default. p.source below picks the other
    // entry by its name, not by its label.
    p.sources = {QVariantMap{{QStringLiteral("name"), QString()},
                             {QStringLiteral("label"), QStringLiteral("System default (Built-in Audio)")}},
                 QVariantMap{{QStringLiteral("name"), QStringLiteral("alsa_input.usb-Blue_Yeti")},
                             {QStringLiteral("label"), QStringLiteral("Yeti Stereo Microphone")}}};
    p.source = QStringLiteral("alsa_input.usb-Blue_Yeti");
    p.level = 0.6;
    p.atLogin = true;
    p.liveTranscript = true;
    p.terms = QStringLiteral("Vocalith, Kubernetes, Zoë Saldaña");
    ok = showPreferences(filledIn, "preferences-filled-in") && ok;

    FakeMenuBarController noKeyring;
    // Replaces the keyring with a note that says why it is missing, so the picture shows the
    // explanation in place of stored keys.
    noKeyring.preferences().keyring = false;
    noKeyring.preferences().keyringNote =
        QStringLiteral("No Secret Service (a keyring such as GNOME Keyring or KeePassXC with its Secret Service on) "
                       "runs in this session. Keys are never kept in a plain file: start a keyring, or set "
                       "OPENAI_API_KEY or DEEPGRAM_API_KEY in the environment Vocalith starts in.");
    ok = showPreferences(noKeyring, "preferences-no-keyring") && ok;
    window.close();
    return ok;
}

// The Setup page as GNOME shows it and the Preferences page, for the pictures in each language,
// light or dark and scale.
bool windowShots(const QDir& dir)
{
    ConfigurationWindowController window;
    FakeMenuBarController gnome;
    asOnGnome(gnome);
    window.show(gnome);
    bool ok = save(grab(window.window()), dir, QStringLiteral("setup"));
    FakeMenuBarController newUser;
    // The same window goes from the GNOME state to a plain new user, so the second picture carries
    // nothing over from the first.
    window.show(newUser);
    QQuickItem* tabs = vocalith::test::findVisibleItem(window.content(), QStringLiteral("pageTabs"));
    if (tabs == nullptr) {
        std::fprintf(stderr, "no page tabs\n");
        return false;
    }
    tabs->setProperty("currentIndex", 1);
    ok = save(grab(window.window()), dir, QStringLiteral("preferences")) && ok;
    window.close();
    return ok;
}

// The tray's symbols for each state, on a dark and a light panel, and the application icon.
bool symbolShots(const QDir& dir)
{
    const QStringList names{QStringLiteral("waveform"),        QStringLiteral("waveform.circle.fill"),
                            QStringLiteral("waveform.circle"), QStringLiteral("sparkles"),
                            QStringLiteral("keyboard"),        QStringLiteral("exclamationmark.triangle.fill")};
    const int cell = 64;
    const int side = 40;
    // Six cells of 64 make 384, plus 160 for the application icon: 544x128 pixels. The upper row
    // is the dark panel, the lower row the light one.
    QImage sheet(QSize(cell * int(names.size()) + 160, cell * 2), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.fillRect(QRect(0, 0, cell * int(names.size()), cell), QColor(0x24, 0x24, 0x28));
    painter.fillRect(QRect(0, cell, cell * int(names.size()), cell), QColor(0xf2, 0xf2, 0xf2));
    for (int i = 0; i < names.size(); ++i) {
        // Centres a 40 pixel symbol in its 64 pixel cell with a margin of 12, so the third symbol
        // starts at 2 * 64 + 12 = 140.
        const int x = i * cell + (cell - side) / 2;
        painter.drawImage(x, (cell - side) / 2, SymbolImages::render(names[i], {side, side}, Qt::white));
        painter.drawImage(x, cell + (cell - side) / 2, SymbolImages::render(names[i], {side, side}, Qt::black));
    }
    QSvgRenderer appIcon(QStringLiteral(VOCALITH_SOURCE_DIR "/packaging/icons/app.vocalith.Vocalith.svg"));
    // Starts 16 pixels after the cells, at x = 400, and ends at 528, which leaves the same 16
    // pixels on the right.
    appIcon.render(&painter, QRectF(cell * names.size() + 16, 0, 128, 128));
    // The painter has to finish before the image it draws on is saved.
    painter.end();
    return save(sheet, dir, QStringLiteral("symbols"));
}

}  // namespace

// The order of the steps is fixed: check the arguments, start the private display, set the
// environment, then build the application, which reads both as it starts. Exit code 2 means wrong
// usage and 1 a failure.
int main(int argc, char** argv)
{
    const QStringList choices = [&] {
        QStringList list;
        for (int i = 2; i < argc; ++i) {
            list << QString::fromLocal8Bit(argv[i]);
        }
        return list;
    }();
    // With no arguments the list is empty and all_of would be true, so argc is tested first;
    // argv[1] is read only after this check.
    if (argc < 2 || !std::all_of(choices.begin(), choices.end(), [](const QString& choice) {
            return choice == QLatin1String("windows") || choice == QLatin1String("dark");
        })) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [windows] [dark]\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    vocalith::test::DisplaySession session;
    vocalith::test::DisplaySession::Options options;
    options.size = "2560x1800";  // room for the windows at twice the size
    if (!session.start(options)) {
        std::fprintf(stderr, "cannot start the display: %s\n", session.error().c_str());
        return 1;
    }
    // Qt Quick picks its backend when the first window is set up, so this has to be set
    // beforehand. Software rendering needs no graphics hardware, which a virtual display does not
    // offer.
    qputenv("QT_QUICK_BACKEND", "software");
    // A scale from the caller's environment wins, which is how pictures at other scales are made.
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) {
        qputenv("QT_SCALE_FACTOR", "2");  // sharp pictures for high-density screens
    }
    bool ok = false;
    {
        // The inner block destroys the application before the display session, declared outside
        // it, ends; the connection would otherwise lose its server while still in use.
        QApplication app(argc, argv);
        // Each series hides or closes its window at the end, and that must not ask the application
        // to quit while further pictures follow.
        QApplication::setQuitOnLastWindowClosed(false);
        // Language and palette are set before the first window is built, so its texts and colours
        // are right from the start.
        Translations::installForSession(app);
        if (choices.contains(QStringLiteral("dark"))) {
            QGuiApplication::setPalette(DesktopColorScheme::darkPalette());
        }
        if (choices.contains(QStringLiteral("windows"))) {
            ok = windowShots(dir);
        } else {
            // Every series runs even if an earlier one failed, so one run yields as many pictures
            // as possible; ok remembers any failure for the exit code.
            ok = hudShots(dir);
            ok = configurationShots(dir) && ok;
            ok = preferencesShots(dir) && ok;
            ok = symbolShots(dir) && ok;
        }
    }
    return ok ? 0 : 1;
}
