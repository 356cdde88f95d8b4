#pragma once

#include <QQmlEngine>

#include <memory>

namespace vocalith {

// The one QML engine the windows share (with the symbol images and the controller types
// registered). It lives as long as some window controller holds it, so it goes away before the
// application object does.
std::shared_ptr<QQmlEngine> sharedQmlEngine();

}  // namespace vocalith
