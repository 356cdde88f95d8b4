#pragma once

#include "app/ui/AccountControlling.h"
#include "app/ui/ConfigurationControlling.h"
#include "app/ui/DictationPresenting.h"
#include "app/ui/PermissionControlling.h"
#include "app/ui/PreferencesControlling.h"
#include "app/ui/ProviderChoosing.h"

#include <QObject>
#include <QStringList>

namespace vocalith {

// The application as the tray and the configuration window see it: its parts, and quitting.
// Main thread only.
class MenuBarControlling : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual AccountControlling& account() = 0;
    virtual PermissionControlling& permissions() = 0;
    virtual ProviderChoosing& provider() = 0;
    virtual DictationPresenting& dictation() = 0;
    virtual ConfigurationControlling& configuration() = 0;
    virtual PreferencesControlling& preferences() = 0;

    // Stops background work and the key monitor, then quits the application.
    Q_INVOKABLE virtual void quitApp() = 0;

    // The last transcripts of the transcription log, newest first, for the tray's "Recent" (and
    // the configuration window's, where there is no tray).
    Q_INVOKABLE virtual QStringList recentTranscripts() const { return {}; }
    // Puts a transcript on the clipboard.
    Q_INVOKABLE virtual void copyTranscript(const QString& text) { Q_UNUSED(text); }
    // Types the last transcript into the focused field again.
    Q_INVOKABLE virtual void typeLastTranscript() {}
    // Whether a recording whose transcription failed is kept, and sending it again (the
    // transcript is typed like a dictation's).
    Q_INVOKABLE virtual bool hasRecordingToRetry() const { return false; }
    Q_INVOKABLE virtual void retryLastRecording() {}
};

}  // namespace vocalith
