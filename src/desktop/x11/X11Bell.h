#pragma once

#include <QString>

namespace vocalith {

// Sounds the X server's bell at the user's volume; does nothing without a display.
void ringX11Bell(const QString& displayName = {});  // empty: $DISPLAY

}  // namespace vocalith
