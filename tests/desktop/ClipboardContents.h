#pragma once

#include "PulseAudioEnvironment.h"
#include "desktop/PasteClipboard.h"
#include "desktop/wayland/DataControlClipboard.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace vocalith::test {

// What a person may have copied before a dictation pastes: one or more formats, as an
// application offers them.
struct HeldContent {
    const char* name;
    QList<PasteClipboard::Format> formats;
};

// A PNG of one red pixel: image bytes that are not text in any encoding.
inline QByteArray onePixelPng()
{
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==");
}

inline QByteArray largeText(qsizetype size)
{
    QByteArray text;
    const QByteArray line = QStringLiteral("Zoë’s long line — ünïcödé and ASCII alike 0123456789\n").toUtf8();
    while (text.size() < size) {
        text += line;
    }
    return text.left(size);
}

inline QList<HeldContent> heldContents()
{
    const QByteArray utf8Text = "text/plain;charset=utf-8";
    return {
        {"Text", {{utf8Text, QStringLiteral("copied – ünïcödé").toUtf8()}}},
        {"HtmlAndText", {{"text/html", "<b>bold</b> <i>words</i>"}, {utf8Text, "bold words"}}},
        {"Image", {{"image/png", onePixelPng()}}},
        {"FileList", {{"text/uri-list", "file:///tmp/a%20b.txt\r\nfile:///tmp/c.png\r\n"}}},
        {"FiveMegabytesOfText", {{utf8Text, largeText(5 << 20)}}},
        {"PasswordManagerEntry",
         {{utf8Text, "correct horse battery staple"}, {PasteClipboard::transientHintType, "secret"}}},
    };
}

inline std::string heldContentName(const ::testing::TestParamInfo<HeldContent>& info)
{
    return info.param.name;
}

// A file holding `bytes`, in a folder kept for the test binary's life.
inline QString fileWith(const QString& name, const QByteArray& bytes)
{
    static QTemporaryDir scratch;
    const QString path = scratch.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
}

inline QString binaryDir()
{
    return qEnvironmentVariable("VOCALITH_BINARY_DIR");
}

// Another Wayland application's clipboard with the formats given: a single one through wl-copy,
// several through a keeper process of ours (wl-copy offers one type at a time). Needs data-control.
inline bool holdOnWayland(ChildProcess& holder, const QList<PasteClipboard::Format>& formats)
{
    if (formats.size() == 1) {
        return holder.start(QStringLiteral("sh"),
                            {QStringLiteral("-c"), QStringLiteral("exec wl-copy --foreground --type \"$1\" < \"$2\""),
                             QStringLiteral("sh"), QString::fromUtf8(formats[0].type),
                             fileWith(QStringLiteral("content"), formats[0].data)});
    }
    holder.keepStandardInputOpen();
    if (!holder.start(binaryDir() + QStringLiteral("/src/app/vocalith-desktop"), {QStringLiteral("keep-clipboard")}) ||
        !holder.writeStandardInput(DataControlClipboard::encodeFormats(formats))) {
        return false;
    }
    holder.closeStandardInput();
    return true;
}

// What a Wayland application pastes in `type`.
inline QByteArray wlPasteAs(const QByteArray& type)
{
    QByteArray output;
    if (ChildProcess::run(QStringLiteral("wl-paste"),
                          {QStringLiteral("--no-newline"), QStringLiteral("--type"), QString::fromUtf8(type)}, 10000,
                          &output) != 0) {
        return QByteArrayLiteral("<nothing to paste>");
    }
    return output;
}

// An X11 application (Qt) holding the clipboard with the formats given, on `display`.
inline bool holdOnX11(ChildProcess& holder, const QList<PasteClipboard::Format>& formats, const QString& display)
{
    QStringList arguments;
    for (const PasteClipboard::Format& format : formats) {
        arguments.append(QString::fromUtf8(format.type) + QLatin1Char('=') +
                         fileWith(QString::fromUtf8(format.type.toHex()), format.data));
    }
    return holder.start(binaryDir() + QStringLiteral("/tests/desktop/desktop_clipboard_holder_peer"), arguments, {},
                        {QStringLiteral("DISPLAY=") + display, QStringLiteral("QT_QPA_PLATFORM=xcb")});
}

// What an X11 application on `display` pastes in `target`.
inline QByteArray xclipAs(const QByteArray& target, const QString& display)
{
    QByteArray output;
    if (ChildProcess::run(QStringLiteral("xclip"),
                          {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                           QStringLiteral("-t"), QString::fromUtf8(target)},
                          10000, &output, {QStringLiteral("DISPLAY=") + display}) != 0) {
        return QByteArrayLiteral("<nothing to paste>");
    }
    return output;
}

}  // namespace vocalith::test
