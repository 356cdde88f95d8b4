/*
 * Holds the notices as source strings and looks one up when it is to be shown. QT_TRANSLATE_NOOP
 * only marks a literal for extraction and yields the literal itself, so a constant has to pass
 * through inLanguage to appear translated. Because the lookup runs on each call, a translator
 * installed later still takes effect.
 */
#pragma once

#include <QCoreApplication>
#include <QString>

// The notices the dictation coordinator gives a person, in the person's language where a
// translation is loaded; they are shown, not logged.
namespace vocalith::dictation_notices {

inline const char* const notificationTitle = QT_TRANSLATE_NOOP("DictationCoordinator", "Vocalith");
inline const char* const errorNotificationTitle = QT_TRANSLATE_NOOP("DictationCoordinator", "Vocalith Error");
inline const char* const missingKeyNotificationBody =
    QT_TRANSLATE_NOOP("DictationCoordinator", "OPENAI_API_KEY is not configured.");
inline const char* const clipboardFallbackNotificationBody = QT_TRANSLATE_NOOP(
    "DictationCoordinator", "Could not insert into the active field. Transcript copied to clipboard.");
inline const char* const clipboardFallbackEventMessage =
    QT_TRANSLATE_NOOP("DictationCoordinator", "Could not insert text. Copied to clipboard.");
inline const char* const microphoneRequired =
    QT_TRANSLATE_NOOP("DictationCoordinator", "Microphone access is required.");
inline const char* const accessibilityRequired =
    QT_TRANSLATE_NOOP("DictationCoordinator", "Accessibility access is required for text insertion.");
inline const char* const inputMonitoringRequired =
    QT_TRANSLATE_NOOP("DictationCoordinator", "Input Monitoring access is required for Fn detection.");

inline QString inLanguage(const char* text)
{
    // The context must match the one in the marks above; under another, Qt finds no translation
    // and returns the source text.
    return QCoreApplication::translate("DictationCoordinator", text);
}

}  // namespace vocalith::dictation_notices
