#pragma once

#include <QString>

namespace vocalith {

class APIKeyProviding {
public:
    virtual ~APIKeyProviding() = default;
    virtual QString currentAPIKey() const = 0;
};

class DeepgramKeyProviding {
public:
    virtual ~DeepgramKeyProviding() = default;
    virtual QString currentDeepgramKey() const = 0;
};

class DeviceIdentifying {
public:
    virtual ~DeviceIdentifying() = default;
    virtual QString deviceID() = 0;
};

}  // namespace vocalith
