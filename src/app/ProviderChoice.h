#pragma once

#include "app/ui/ProviderChoosing.h"

class QSettings;

namespace vocalith {

// The chosen transcription provider, kept in the preferences. Main thread only.
class ProviderChoice : public ProviderChoosing {
    Q_OBJECT

public:
    // Starts with the stored choice; `appDefaults` must outlive this object.
    explicit ProviderChoice(QSettings& appDefaults, QObject* parent = nullptr);

    TranscriptionProvider selectedProvider() const override { return m_selected; }
    // Stores a new choice, then tells selectedProviderChanged.
    void select(TranscriptionProvider provider) override;

private:
    QSettings& m_appDefaults;
    TranscriptionProvider m_selected = TranscriptionProvider::openAI;
};

}  // namespace vocalith
