/*
 * Derives readiness and its status text from the account and the permissions on each read; nothing
 * is cached, so the two cannot drift apart.
 */
#include "app/ui/ConfigurationControlling.h"

#include "app/ui/AccountControlling.h"
#include "app/ui/PermissionControlling.h"

namespace vocalith {

ConfigurationControlling::ConfigurationControlling(const AccountControlling& account,
                                                   const PermissionControlling& permissions, QObject* parent)
    : QObject(parent), m_account(account), m_permissions(permissions)
{
    // Either source changing raises the same signal, which makes bindings read both properties
    // again.
    connect(&account, &AccountControlling::apiKeyConfiguredChanged, this, &ConfigurationControlling::readinessChanged);
    connect(&permissions, &PermissionControlling::hasRequiredPermissionsChanged, this,
            &ConfigurationControlling::readinessChanged);
}

bool ConfigurationControlling::isReady() const
{
    return m_account.apiKeyConfigured() && m_permissions.hasRequiredPermissions();
}

QString ConfigurationControlling::statusText() const
{
    // The key is tested first: with key and permissions both missing, the text is "Sign-in
    // required".
    if (!m_account.apiKeyConfigured()) {
        return tr("Sign-in required");
    }
    return m_permissions.hasRequiredPermissions() ? tr("Ready") : tr("Not enough permissions");
}

}  // namespace vocalith
