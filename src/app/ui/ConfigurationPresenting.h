#pragma once

namespace vocalith {

class MenuBarControlling;

class ConfigurationPresenting {
public:
    virtual ~ConfigurationPresenting() = default;
    // Shows the window bound to `controller`'s parts.
    virtual void show(MenuBarControlling& controller) = 0;
    virtual void close() = 0;
};

}  // namespace vocalith
