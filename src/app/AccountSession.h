#pragma once

#include "app/MenuBarDependencies.h"
#include "app/ui/AccountControlling.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace vocalith {

class ProviderChoosing;

// The signed-in account and the keys it brings: the session restored at launch, the browser
// sign-in, signing out, and whether there is a key to dictate with. Main thread only.
class AccountSession : public AccountControlling {
    Q_OBJECT

public:
    // Takes the account services from `dependencies`. `config` is the configuration the
    // application started with; `provider` says which key counts and must outlive this object.
    AccountSession(const MenuBarDependencies& dependencies, AppConfig config, const ProviderChoosing& provider,
                   QObject* parent = nullptr);

    bool isSignedIn() const override { return m_isSignedIn; }
    QString signedInEmail() const override { return m_signedInEmail.value_or(QString()); }
    bool isSigningIn() const override { return m_isSigningIn; }
    QString authStatusMessage() const override { return m_authStatusMessage.value_or(QString()); }
    bool hasAuthStatusMessage() const { return m_authStatusMessage.has_value(); }
    bool apiKeyConfigured() const override { return m_apiKeyConfigured; }

    QCoro::Task<void> restoreSessionOnLaunch();
    void signInWithGoogle() override;
    void cancelSignIn() override;
    void signOut() override;
    // A vocalith: URL handed over by a second launch; only the sign-in that waits for it takes
    // it. False when refused.
    bool handleCallbackURL(const QString& url);

    // Reads again whether the chosen provider has a key.
    void syncAPIKeyStatus();
    // Whether the chosen provider's key is there to start a dictation; when not, a notification
    // tells the user what is missing.
    bool canStartDictation();

private:
    QCoro::Task<void> signInTask();
    void finishSignIn(const Result<void>& outcome);
    QCoro::Task<Result<void>> adoptSession(AuthSession session);
    void storeKey(const QString& key, bool deepgram);

    void setAPIKeyConfigured(bool value);
    void setAuthStatusMessage(std::optional<QString> message);
    void setSignedIn(bool value);
    void setSignedInEmail(std::optional<QString> email);
    void setSigningIn(bool value);

    InMemoryAPIKeyProvider& m_inMemoryKeyProvider;
    DeepgramKeyStore& m_deepgramKeyStore;
    std::shared_ptr<SessionStoring> m_sessionStore;
    std::shared_ptr<BackendAuthenticating> m_backendAuthClient;
    std::shared_ptr<GoogleSignInProviding> m_googleSignInService;
    std::function<void()> m_cancelGoogleSignIn;
    std::function<bool(const QString& url)> m_callbackURLHandler;
    DeviceIdentifying& m_deviceIdentity;
    std::shared_ptr<Notifying> m_notifier;
    AppConfig m_config;
    const ProviderChoosing& m_provider;

    bool m_apiKeyConfigured = false;
    std::optional<QString> m_authStatusMessage;
    bool m_isSignedIn = false;
    std::optional<QString> m_signedInEmail;
    bool m_isSigningIn = false;
    bool m_signInCancelled = false;
    // Counts sign-ins and sign-outs: a restore, refresh or key fetch that finds it changed
    // after a wait belongs to an account that is gone and changes nothing.
    quint64 m_generation = 0;
};

}  // namespace vocalith
