#include "app/ProviderChoice.h"

#include <QSettings>

namespace vocalith {

namespace {

const char* const providerPreferenceKey = "Vocalith.TranscriptionProvider";

}  // namespace

ProviderChoice::ProviderChoice(QSettings& appDefaults, QObject* parent)
    : ProviderChoosing(parent), m_appDefaults(appDefaults)
{
    // Only the exact raw texts name a provider; anything else is OpenAI.
    const QString stored = m_appDefaults.value(QLatin1String(providerPreferenceKey)).toString();
    m_selected = transcriptionProviderFromRaw(stored).value_or(TranscriptionProvider::openAI);
}

void ProviderChoice::select(TranscriptionProvider provider)
{
    if (provider == m_selected) {
        return;
    }
    m_selected = provider;
    // A choice made in the file already (`vocalith config`) is not written again.
    if (m_appDefaults.value(QLatin1String(providerPreferenceKey)).toString() != rawValue(provider)) {
        m_appDefaults.setValue(QLatin1String(providerPreferenceKey), rawValue(provider));
        m_appDefaults.sync();
    }
    emit selectedProviderChanged();
}

}  // namespace vocalith
