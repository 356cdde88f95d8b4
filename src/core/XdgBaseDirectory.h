#pragma once

#include <QString>

namespace vocalith {

// The folder the XDG base directory variable `variable` names (XDG_STATE_HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME), or the home folder joined with `homeFallback` (".local/state") when it is unset,
// empty or relative: a relative path there is invalid and is ignored.
QString xdgBaseDirectory(const char* variable, const char* homeFallback);

}  // namespace vocalith
