#pragma once

namespace vocalith::instance {

// Where the one running Vocalith of a session answers on the session bus. Plain constants, so
// that the smallest client (a key binding's `vocalith press`) needs nothing of Qt.
inline constexpr const char* serviceName = "app.vocalith.Vocalith";
inline constexpr const char* objectPath = "/app/vocalith/Vocalith";
inline constexpr const char* interfaceName = "app.vocalith.Vocalith";

}  // namespace vocalith::instance
