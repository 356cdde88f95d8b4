#pragma once

#include "core/TranscriptionProvider.h"

#include <QObject>
#include <QString>

namespace vocalith {

// The transcription provider dictation uses, as the tray offers it. Main thread only.
class ProviderChoosing : public QObject {
    Q_OBJECT
    // "openai" or "deepgram".
    Q_PROPERTY(QString selectedProvider READ selectedProviderName NOTIFY selectedProviderChanged)

public:
    using QObject::QObject;

    virtual TranscriptionProvider selectedProvider() const = 0;
    // Choosing the provider in use changes nothing.
    virtual void select(TranscriptionProvider provider) = 0;

    QString selectedProviderName() const { return rawValue(selectedProvider()); }
    // "openai" or "deepgram"; anything else is ignored.
    Q_INVOKABLE void setTranscriptionProvider(const QString& provider)
    {
        if (const auto parsed = transcriptionProviderFromRaw(provider)) {
            select(*parsed);
        }
    }

signals:
    void selectedProviderChanged();
};

}  // namespace vocalith
