#pragma once

#include <QString>
#include <QUrl>

namespace vocalith {

class APIKeyProviding {
public:
    virtual ~APIKeyProviding() = default;
    virtual QString currentAPIKey() const = 0;
    // The key a request to `origin` may carry ("" for none).
    virtual QString apiKeyFor(const QUrl& origin) const = 0;
};

class DeepgramKeyProviding {
public:
    virtual ~DeepgramKeyProviding() = default;
    virtual QString currentDeepgramKey() const = 0;
    // The key a connection to `origin` may carry ("" for none).
    virtual QString deepgramKeyFor(const QUrl& origin) const = 0;
};

class DeviceIdentifying {
public:
    virtual ~DeviceIdentifying() = default;
    virtual QString deviceID() = 0;
};

}  // namespace vocalith
