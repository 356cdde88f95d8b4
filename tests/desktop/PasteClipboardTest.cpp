// The clipboard typing pastes from: what a person had copied, in every format, comes back after
// a paste; a reader that gives up early costs nothing; a read before the paste chord is not the
// paste. Under a headless sway (data-control, the KDE and wlroots half) and a private X display
// (the X11 owner, GNOME's half under XWayland), with real clipboard clients on the other side.
#include "ClipboardContents.h"
#include "PulseAudioEnvironment.h"
#include "X11Environment.h"
#include "desktop/wayland/DataControlClipboard.h"
#include "desktop/x11/X11ClipboardOwner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

// Xlib's macros (None, Bool, Status...) go last.
#include <X11/Xlib.h>

namespace vocalith {
namespace {

using test::ChildProcess;
using Format = PasteClipboard::Format;
using test::HeldContent;
using test::largeText;
using test::onePixelPng;

test::XvfbServer* xServer = nullptr;

template <typename F> bool waitUntil(F done, int ms = 10000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    return done();
}

// ---- data-control (sway) ----

QByteArray pastedAs(const QByteArray& type)
{
    return test::wlPasteAs(type);
}

QStringList offeredTypes()
{
    QByteArray output;
    ChildProcess::run(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")}, 10000, &output);
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString keeperProgram()
{
    return qEnvironmentVariable("VOCALITH_BINARY_DIR") + QStringLiteral("/src/app/vocalith-desktop");
}

class WaylandClipboardContents : public ::testing::TestWithParam<HeldContent> {};

TEST_P(WaylandClipboardContents, ComeBackExactlyAfterAPaste)
{
    const QList<Format>& formats = GetParam().formats;
    ChildProcess holder;
    ASSERT_TRUE(test::holdOnWayland(holder, formats));
    ASSERT_TRUE(waitUntil([&] { return pastedAs(formats[0].type) == formats[0].data; }));
    QStringList before = offeredTypes();  // wl-copy adds the other names of a text type

    DataControlClipboard clipboard({QString(), QString()});
    const PasteClipboard::Snapshot saved = clipboard.save(3000);
    ASSERT_TRUE(saved.answered && saved.held);
    EXPECT_TRUE(saved.lost.isEmpty()) << saved.lost.join(QLatin1Char(';')).toStdString();

    ASSERT_TRUE(clipboard.own(QStringLiteral("dictated — pasted")));
    EXPECT_TRUE(waitUntil([] { return offeredTypes().contains(QLatin1String(PasteClipboard::transientHintType)); }))
        << "the paste content is not marked for clipboard managers";
    EXPECT_EQ(pastedAs("text/plain;charset=utf-8").toStdString(), "dictated — pasted");
    holder.killAndWait();  // the original owner is gone, as after any copy and paste elsewhere

    ASSERT_TRUE(clipboard.restore(saved));
    for (const Format& format : formats) {
        EXPECT_TRUE(waitUntil([&] { return pastedAs(format.type) == format.data; }))
            << format.type.toStdString() << " came back as " << pastedAs(format.type).left(80).toStdString();
    }
    QStringList after = offeredTypes();
    before.sort();
    after.sort();
    EXPECT_EQ(after.join(QLatin1Char(' ')).toStdString(), before.join(QLatin1Char(' ')).toStdString());
    clipboard.release();
}

INSTANTIATE_TEST_SUITE_P(Held, WaylandClipboardContents, ::testing::ValuesIn(test::heldContents()),
                         test::heldContentName);

// A reader that takes one byte and closes its end raises SIGPIPE in whoever serves the clipboard.
TEST(WaylandClipboardReaders, ThatGiveUpEarlyEndNeitherTheApplicationNorTheKeeper)
{
    const QByteArray text = largeText(1 << 20);
    const auto giveUpEarly = [] {
        for (int i = 0; i < 3; ++i) {
            ChildProcess::run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("wl-paste | head -c1")},
                              10000);
        }
    };
    {
        DataControlClipboard clipboard({QString(), keeperProgram()});
        clipboard.write(QString::fromUtf8(text));
        ASSERT_TRUE(waitUntil([&] { return pastedAs("text/plain") == text; }));
        giveUpEarly();  // this process dies here when the signal is not taken
        EXPECT_EQ(pastedAs("text/plain"), text);
    }
    // The keeper holds it now.
    giveUpEarly();
    EXPECT_EQ(pastedAs("text/plain"), text) << "the keeper did not survive a reader that gave up";
    ChildProcess::run(QStringLiteral("wl-copy"), {QStringLiteral("next")}, 10000);
    EXPECT_TRUE(waitUntil([] { return pastedAs("text/plain") == "next"; }));
}

TEST(WaylandClipboardReaders, OnlyAReadAskedForAfterTheMarkIsThePaste)
{
    DataControlClipboard clipboard({QString(), QString()});
    ASSERT_TRUE(clipboard.own(QStringLiteral("the paste")));
    // A clipboard manager that ignores the hint reads every new content at once...
    ASSERT_EQ(pastedAs("text/plain;charset=utf-8"), "the paste");
    // ...and one that follows it reads only the hint: neither is a paste.
    ASSERT_EQ(pastedAs(PasteClipboard::transientHintType), "secret");
    const long asked = clipboard.requests();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(clipboard.waitForTransferAskedAfter(asked, 300));
    ASSERT_EQ(pastedAs("UTF8_STRING"), "the paste");  // the application's paste
    EXPECT_TRUE(clipboard.waitForTransferAskedAfter(asked, 3000));
    clipboard.release();
}

TEST(WaylandClipboardKeeper, RefusesInputItCannotRead)
{
    for (const QByteArray& input : {QByteArray(), QByteArray("5 3\nshort"), QByteArray("x y\nab"),
                                    QByteArray("0 1\n\n"), QByteArray("1 99999999999999999999\nab")}) {
        EXPECT_FALSE(DataControlClipboard::decodeFormats(input).has_value() &&
                     !DataControlClipboard::decodeFormats(input)->isEmpty())
            << input.toStdString();
    }
    const QList<Format> formats{{"text/html", QByteArray("<p>\n\0x</p>", 10)}, {"image/png", onePixelPng()}};
    const auto decoded = DataControlClipboard::decodeFormats(DataControlClipboard::encodeFormats(formats));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2);
    EXPECT_EQ((*decoded)[0].data, formats[0].data);
    EXPECT_EQ((*decoded)[1].data, formats[1].data);
}

// ---- the X11 owner (GNOME's clipboard under XWayland) ----

QStringList xEnvironment()
{
    return {QStringLiteral("DISPLAY=") + xServer->display()};
}

QByteArray xPasted(const QString& target)
{
    return test::xclipAs(target.toUtf8(), xServer->display());
}

class X11ClipboardContents : public ::testing::TestWithParam<HeldContent> {};

TEST_P(X11ClipboardContents, ComeBackExactlyAfterAPaste)
{
    const QList<Format>& formats = GetParam().formats;
    ChildProcess holder;
    ASSERT_TRUE(test::holdOnX11(holder, formats, xServer->display()));
    ASSERT_TRUE(waitUntil([&] { return xPasted(QString::fromUtf8(formats[0].type)) == formats[0].data; }));

    X11ClipboardOwner* clipboard = X11ClipboardOwner::forDisplay(xServer->display());
    ASSERT_NE(clipboard, nullptr);
    const PasteClipboard::Snapshot saved = clipboard->save(3000);
    ASSERT_TRUE(saved.answered && saved.held);
    EXPECT_TRUE(saved.lost.isEmpty()) << saved.lost.join(QLatin1Char(';')).toStdString();

    ASSERT_TRUE(clipboard->own(QStringLiteral("Café naïve — “quoted” 👍")));
    const QString targets = QString::fromUtf8(xPasted(QStringLiteral("TARGETS")));
    EXPECT_FALSE(targets.split(QLatin1Char('\n')).contains(QLatin1String("STRING")))
        << "a target whose bytes are Latin-1 is offered: " << targets.toStdString();
    EXPECT_TRUE(targets.contains(QLatin1String(PasteClipboard::transientHintType)));
    EXPECT_EQ(QString::fromUtf8(xPasted(QStringLiteral("UTF8_STRING"))), QStringLiteral("Café naïve — “quoted” 👍"));
    holder.killAndWait();  // what comes back is served from what was saved

    ASSERT_TRUE(clipboard->restore(saved));
    for (const Format& format : saved.formats) {
        EXPECT_EQ(xPasted(QString::fromUtf8(format.type)), format.data) << format.type.toStdString();
    }
    for (const Format& format : formats) {
        EXPECT_EQ(xPasted(QString::fromUtf8(format.type)), format.data) << format.type.toStdString();
    }
    clipboard->release();
}

INSTANTIATE_TEST_SUITE_P(Held, X11ClipboardContents, ::testing::ValuesIn(test::heldContents()), test::heldContentName);

// xclip hands a content larger than its chunk size over in INCR steps.
TEST(X11ClipboardOwner, SavesAContentGivenInIncrementalSteps)
{
    const QByteArray text = largeText(3 << 20);
    ChildProcess holder;
    ASSERT_TRUE(holder.start(QStringLiteral("xclip"),
                             {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                              QStringLiteral("-t"), QStringLiteral("UTF8_STRING"), QStringLiteral("-i"),
                              test::fileWith(QStringLiteral("incr.txt"), text)},
                             {}, xEnvironment()));
    ASSERT_TRUE(waitUntil([&] { return xPasted(QStringLiteral("UTF8_STRING")) == text; }));
    const PasteClipboard::Snapshot saved = X11ClipboardOwner::forDisplay(xServer->display())->save(5000);
    holder.killAndWait();
    ASSERT_TRUE(saved.held);
    const auto utf8 = std::find_if(saved.formats.cbegin(), saved.formats.cend(),
                                   [](const Format& f) { return f.type == "UTF8_STRING"; });
    ASSERT_NE(utf8, saved.formats.cend()) << saved.lost.join(QLatin1Char(';')).toStdString();
    EXPECT_EQ(utf8->data.size(), text.size());
    EXPECT_TRUE(utf8->data == text);
}

// Reads the clipboard as UTF-8 text, each time from the same window of its own, as mutter's copy
// of a new content for its Wayland clients does.
class OneWindowReader {
public:
    explicit OneWindowReader(const QString& display) : m_dpy(XOpenDisplay(display.toLocal8Bit().constData()))
    {
        m_window = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 1, 1, 0, 0, 0);
    }
    ~OneWindowReader() { XCloseDisplay(m_dpy); }
    OneWindowReader(const OneWindowReader&) = delete;
    OneWindowReader& operator=(const OneWindowReader&) = delete;

    QByteArray read()
    {
        const Atom clipboard = XInternAtom(m_dpy, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(m_dpy, "UTF8_STRING", False);
        const Atom property = XInternAtom(m_dpy, "VOCALITH_TEST_READ", False);
        XConvertSelection(m_dpy, clipboard, utf8, property, m_window, CurrentTime);
        XFlush(m_dpy);
        const QDeadlineTimer deadline(5000);
        XEvent event;
        while (!deadline.hasExpired()) {
            if (XCheckTypedWindowEvent(m_dpy, m_window, SelectionNotify, &event)) {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0;
                unsigned long left = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(m_dpy, m_window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                                   &left, &data);
                const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(count));
                XFree(data);
                return bytes;
            }
            QThread::msleep(5);
        }
        return {};
    }

private:
    Display* m_dpy;
    Window m_window = 0;
};

// mutter reads a new content at once for its own copy, and may read it again later from the same
// window: only another window's read, asked for after the chord, is the application's paste.
TEST(X11ClipboardOwner, ReadsByTheCompositorsCopyAreNeverThePaste)
{
    X11ClipboardOwner* clipboard = X11ClipboardOwner::forDisplay(xServer->display());
    ASSERT_NE(clipboard, nullptr);
    OneWindowReader compositor(xServer->display());
    ASSERT_TRUE(clipboard->own(QStringLiteral("dictated")));
    EXPECT_EQ(compositor.read(), "dictated");
    const long chord = clipboard->requests();
    EXPECT_EQ(compositor.read(), "dictated");
    EXPECT_FALSE(clipboard->waitForTransferAskedAfter(chord, 300));
    EXPECT_EQ(xPasted(QStringLiteral("UTF8_STRING")), "dictated");
    EXPECT_TRUE(clipboard->waitForTransferAskedAfter(chord, 3000));
    clipboard->release();
}

}  // namespace
}  // namespace vocalith

int main(int argc, char** argv)
{
    QString error;
    vocalith::test::X11Environment::Options options;
    vocalith::test::SwayCompositor::Options sway;
    sway.xwayland = false;
    options.sway = sway;
    options.accessibilityBus = false;
    auto env = vocalith::test::X11Environment::start(options, &error);
    auto xServer = env ? vocalith::test::XvfbServer::start(&error) : nullptr;
    if (!env || !xServer) {
        std::fprintf(stderr, "cannot start the test desktop: %s\n", qPrintable(error));
        return 1;
    }
    vocalith::xServer = xServer.get();
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    xServer.reset();
    env.reset();
    return status;
}
