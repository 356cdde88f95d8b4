/*
 * Fills the configuration record from the two key stores and picks the service origins. An origin
 * named by the environment wins if it is usable; otherwise a preferred or built-in one applies.
 * The record holds callbacks instead of keys, so the key checks ask the stores afresh.
 */
#include "core/AppConfig.h"

#include "core/CredentialInterfaces.h"
#include "core/KeyRouting.h"
#include "core/Text.h"

namespace vocalith {

namespace {

// Gives nothing for a variable that is unset, blank or lacks a scheme or host. "localhost:8080" is
// ignored, for example, because "localhost" parses as the scheme and the host stays empty.
std::optional<QUrl> originFromEnvironment(const char* variable)
{
    const QString value = qEnvironmentVariable(variable).trimmed();
    if (!value.isEmpty()) {
        const QUrl url(value);
        if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) {
            return url;
        }
    }
    return std::nullopt;
}

QUrl originFromEnvironment(const char* variable, const char* fallback)
{
    return originFromEnvironment(variable).value_or(QUrl(QString::fromLatin1(fallback)));
}

}  // namespace

bool AppConfig::hasAPIKey() const
{
    // Calling an empty std::function throws, so its presence is tested first.
    return keyProvider && !isBlank(keyProvider());
}

bool AppConfig::hasActiveProviderKey() const
{
    const auto& active = provider == TranscriptionProvider::deepgram ? deepgramKeyProvider : keyProvider;
    return active && !isBlank(active());
}

QString AppConfig::keyFor(const QUrl& origin) const
{
    return keyForOrigin ? keyForOrigin(origin) : QString();
}

AppConfig AppConfig::load(const APIKeyProviding& apiKeyStore, TranscriptionProvider provider,
                          const DeepgramKeyProviding& deepgramKeyStore)
{
    AppConfig config;
    config.keyProvider = [&apiKeyStore] { return apiKeyStore.currentAPIKey(); };
    config.keyForOrigin = [&apiKeyStore](const QUrl& origin) { return apiKeyStore.apiKeyFor(origin); };
    config.deepgramKeyProvider = [&deepgramKeyStore] { return deepgramKeyStore.currentDeepgramKey(); };
    config.model = QStringLiteral("gpt-4o-mini-transcribe");
    config.language = QStringLiteral("en");
    // The qualifier is needed: inside this class the plain name means the data member, not the
    // free function.
    config.backendBaseURL = vocalith::backendBaseURL();
    config.provider = provider;
    return config;
}

QUrl openAIBaseURL(const std::optional<QUrl>& preferred)
{
    if (const std::optional<QUrl> fromEnvironment = originFromEnvironment("VOCALITH_OPENAI_BASE_URL")) {
        return *fromEnvironment;
    }
    // Only an absent preference falls back; a given one is returned as it is.
    return preferred.value_or(openAIServiceOrigin());
}

QUrl deepgramBaseURL()
{
    return originFromEnvironment("VOCALITH_DEEPGRAM_BASE_URL").value_or(deepgramServiceOrigin());
}

QUrl backendBaseURL()
{
    return originFromEnvironment("VOCALITH_BACKEND_URL", "https://api.vocalith.app");
}

}  // namespace vocalith
