#pragma once

#include "core/TranscriptionProvider.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace vocalith {

class APIKeyProviding;
class DeepgramKeyProviding;

// The runtime configuration, copied by value; the key callbacks read their stores on every call.
struct AppConfig {
    std::function<QString()> keyProvider;
    std::function<QString()> deepgramKeyProvider;
    QString model;
    QString language;
    std::optional<QUrl> backendBaseURL;
    TranscriptionProvider provider = TranscriptionProvider::openAI;

    bool hasAPIKey() const;
    bool hasActiveProviderKey() const;

    // The stores are held by reference and must outlive the record.
    static AppConfig load(const APIKeyProviding& apiKeyStore, TranscriptionProvider provider,
                          const DeepgramKeyProviding& deepgramKeyStore);
};

// Service origins: the production TLS origins unless the environment names another one.
QUrl openAIBaseURL();
QUrl deepgramBaseURL();
QUrl backendBaseURL();

}  // namespace vocalith
