/*
 * Ties Preferences and AutostartEntry to the code that knows the answers: PushToTalkKey judges a
 * key name, and CompositorBindings names the program to start.
 */
#include "app/cli/PreferenceChecks.h"

#include "app/cli/CompositorBindings.h"
#include "desktop/PushToTalkKey.h"

namespace vocalith::cli {

Preferences::KeyCheck pushToTalkKeyCheck()
{
    return [](const QString& name) { return PushToTalkKey::fromName(name).refusalReason(); };
}

AutostartEntry vocalithAutostartEntry()
{
    return AutostartEntry(CompositorBindings::frontProgram());
}

}  // namespace vocalith::cli
