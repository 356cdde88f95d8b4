/*
 * Builds the format lists served for a text and tells text types from others. Every text type gets
 * the same UTF-8 bytes, with the encoding left empty.
 */
#include "desktop/PasteClipboard.h"

namespace vocalith {

QList<PasteClipboard::Format> PasteClipboard::textFormats(const QString& text, const QList<QByteArray>& textTypes)
{
    const QByteArray bytes = text.toUtf8();
    QList<Format> formats;
    for (const QByteArray& type : textTypes) {
        formats.append({type, bytes, {}});
    }
    return formats;
}

QList<PasteClipboard::Format> PasteClipboard::pasteFormats(const QString& text, const QList<QByteArray>& textTypes)
{
    QList<Format> formats = textFormats(text, textTypes);
    formats.append({QByteArray(transientHintType), QByteArrayLiteral("secret"), {}});
    return formats;
}

bool PasteClipboard::isTextType(const QByteArray& type)
{
    // The prefix match also takes types with parameters, such as "text/plain;charset=utf-8"; the
    // transient hint matches none of these.
    return type.startsWith("text/plain") || type == "UTF8_STRING" || type == "TEXT" || type == "STRING" ||
           type == "COMPOUND_TEXT";
}

}  // namespace vocalith
