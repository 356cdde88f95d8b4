#pragma once

namespace vocalith {

// Sounds the X server's bell at the user's volume; does nothing without a display.
void ringX11Bell();

}  // namespace vocalith
