#pragma once

#include "app/MenuBarDependencies.h"

namespace vocalith {

// The production implementation of every controller dependency that was left empty.
void fillProductionDependencies(MenuBarDependencies& dependencies);

// Whether a sign-in failure is the user abandoning the browser sign-in.
bool isSignInCancellation(const Error& error);

}  // namespace vocalith
