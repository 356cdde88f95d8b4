#pragma once

#include "core/TranscriptionProvider.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace vocalith {

class APIKeyProviding;
class DeepgramKeyProviding;

// The runtime configuration, copied by value; the key callbacks read their stores on every call.
struct AppConfig {
    // The key in use, whatever its source: whether there is one to dictate with.
    std::function<QString()> keyProvider;
    // The key a request to `origin` carries ("" for none): the key store's choice for that origin.
    std::function<QString(const QUrl& origin)> keyForOrigin;
    std::function<QString()> deepgramKeyProvider;
    QString model;
    QString language;
    // Words and names to listen for; sent only when not empty.
    QStringList vocabulary;
    // Where transcription requests go; empty: openAIBaseURL().
    QUrl openAIOrigin;
    std::optional<QUrl> backendBaseURL;
    TranscriptionProvider provider = TranscriptionProvider::openAI;

    bool hasAPIKey() const;
    bool hasActiveProviderKey() const;
    // keyForOrigin's answer; without it none.
    QString keyFor(const QUrl& origin) const;

    // The stores are held by reference and must outlive the record.
    static AppConfig load(const APIKeyProviding& apiKeyStore, TranscriptionProvider provider,
                          const DeepgramKeyProviding& deepgramKeyStore);
};

// Service origins: the production TLS origins unless the environment names another one. For
// OpenAI, a preferred origin (the preferences') comes between the two.
QUrl openAIBaseURL(const std::optional<QUrl>& preferred = std::nullopt);
QUrl deepgramBaseURL();
QUrl backendBaseURL();

}  // namespace vocalith
