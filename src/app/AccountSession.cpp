/*
 * Carries the account through restoring, signing in and signing out, and keeps the provider keys
 * in step with it. Both the launch restore and the Google sign-in end in adoptSession, which
 * fetches the keys and only then marks the session as signed in. The coroutines share
 * m_generation: a sign-in or sign-out raises it, and work that finds a newer number after a wait
 * drops its result. They also hold a QPointer to this object, which must be tested after a wait
 * before any member is touched.
 */
#include "app/AccountSession.h"

#include "account/DeepgramKeyStore.h"
#include "account/FileSessionStore.h"
#include "account/GoogleSignInService.h"
#include "account/InMemoryAPIKeyProvider.h"
#include "app/ProductionServices.h"
#include "app/ui/ProviderChoosing.h"
#include "core/SystemLog.h"
#include "core/Text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>

namespace vocalith {

namespace {

// A token this close to its expiry is renewed first, so that it does not run out during the key
// requests that follow.
constexpr qint64 refreshMarginSeconds = 30;

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("AccountSession"));
    return instance;
}

}  // namespace

// The in-memory key provider, Deepgram key store and device identity are dereferenced here and
// must not be null. The configured flag is read from m_config because the parameter has been moved
// from, so m_config must be initialised first. It is set directly, without a signal.
AccountSession::AccountSession(const MenuBarDependencies& dependencies, AppConfig config,
                               const ProviderChoosing& provider, QObject* parent)
    : AccountControlling(parent), m_inMemoryKeyProvider(*dependencies.inMemoryKeyProvider),
      m_deepgramKeyStore(*dependencies.deepgramKeyStore), m_sessionStore(dependencies.sessionStore),
      m_backendAuthClient(dependencies.backendAuthClient), m_googleSignInService(dependencies.googleSignInService),
      m_cancelGoogleSignIn(dependencies.cancelGoogleSignIn), m_callbackURLHandler(dependencies.callbackURLHandler),
      m_deviceIdentity(*dependencies.deviceIdentity), m_notifier(dependencies.notifier), m_config(std::move(config)),
      m_provider(provider), m_apiKeyConfigured(m_config.hasActiveProviderKey())
{
}

// ---- Property writes: every assignment notifies, even with the same value ----

void AccountSession::setAPIKeyConfigured(bool value)
{
    m_apiKeyConfigured = value;
    emit apiKeyConfiguredChanged();
}

void AccountSession::setAuthStatusMessage(std::optional<QString> message)
{
    m_authStatusMessage = std::move(message);
    emit authStatusMessageChanged();
}

void AccountSession::setSignedIn(bool value)
{
    m_isSignedIn = value;
    emit isSignedInChanged();
}

void AccountSession::setSignedInEmail(std::optional<QString> email)
{
    m_signedInEmail = std::move(email);
    emit signedInEmailChanged();
}

void AccountSession::setSigningIn(bool value)
{
    m_isSigningIn = value;
    emit isSigningInChanged();
}

// ---- Keys ----

void AccountSession::storeKey(const QString& key, bool deepgram)
{
    if (deepgram) {
        m_deepgramKeyStore.setKey(trimmed(key));
    } else {
        m_inMemoryKeyProvider.setKey(trimmed(key));
    }
}

// The in-memory key counts whichever provider is selected, but the Deepgram key only while
// Deepgram is: with that key alone and OpenAI selected, the Deepgram store adds nothing. Call this
// after the stores have changed, since it reads their present contents.
void AccountSession::syncAPIKeyStatus()
{
    const bool configured = m_config.hasActiveProviderKey() || !m_inMemoryKeyProvider.currentAPIKey().isEmpty() ||
                            (m_provider.selectedProvider() == TranscriptionProvider::deepgram &&
                             !m_deepgramKeyStore.currentDeepgramKey().isEmpty());
    setAPIKeyConfigured(configured);
}

bool AccountSession::canStartDictation()
{
    // With Deepgram selected, its own store decides alone; no other key makes up for an empty one.
    if (m_provider.selectedProvider() == TranscriptionProvider::deepgram) {
        if (m_deepgramKeyStore.currentDeepgramKey().isEmpty()) {
            m_notifier->notify(tr("Vocalith"), tr("Deepgram API key is not configured."));
            return false;
        }
        return true;
    }
    if (!m_config.hasAPIKey()) {
        m_notifier->notify(tr("Vocalith"), tr("Sign in with Google to start dictating."));
        return false;
    }
    return true;
}

// ---- Session ----

// Fetches the keys with the session's token and counts the session as signed in. A missing
// Deepgram key is no failure. When this object is gone meanwhile, it returns at once and the
// caller finds out on its own.
QCoro::Task<Result<void>> AccountSession::adoptSession(AuthSession session)
{
    QPointer<AccountSession> self(this);
    auto backend = m_backendAuthClient;
    // Taken before the first wait, so it stands for the account state in which the caller handed
    // over the session.
    const quint64 generation = m_generation;

    Result<QString> apiKey = co_await backend->fetchAPIKey(session.accessToken);
    // Signed out (or into another account) meanwhile: the old account's keys are not taken.
    if (!self || m_generation != generation) {
        // An empty success here means only that the work was overtaken, not that the session was
        // adopted; the signed-in state is left to whoever raised the generation.
        co_return {};
    }
    if (!apiKey) {
        co_return apiKey.error();
    }
    storeKey(apiKey.value(), false);

    Result<QString> deepgramKey = co_await backend->fetchDeepgramKey(session.accessToken);
    if (!self) {
        co_return {};
    }
    // The OpenAI key taken above was cleared by the sign-out or replaced by the new sign-in.
    if (m_generation != generation) {
        co_return {};
    }
    if (deepgramKey) {
        storeKey(deepgramKey.value(), true);
    } else {
        log().info(u"Deepgram key not available: %1", {pub(deepgramKey.error().description)});
    }

    // Reached only after both key requests, so listeners that react to the signed-in signal find
    // the keys already in place.
    setSignedIn(true);
    setSignedInEmail(session.email);
    syncAPIKeyStatus();
    co_return {};
}

QCoro::Task<void> AccountSession::restoreSessionOnLaunch()
{
    // The pointers used across waits are copied into the coroutine frame, so they are not read
    // through this object after it may have been destroyed.
    QPointer<AccountSession> self(this);
    auto backend = m_backendAuthClient;
    auto store = m_sessionStore;
    // Restoring does not raise the generation itself, so it gives way to a sign-in or sign-out but
    // never overtakes one.
    const quint64 generation = m_generation;

    Result<std::optional<AuthSession>> loaded = store->loadSession();
    if (!loaded) {
        log().error(u"Stored session could not be read: %1", {pub(loaded.error().description)});
        // A file refused as unsafe is the user's to look at: the window says why.
        if (loaded.error().is(SessionStoreError::unsafeFile)) {
            setAuthStatusMessage(loaded.error().description);
        }
        co_return;
    }
    // No stored session is the normal signed-out case and ends without a message.
    if (!loaded.value()) {
        co_return;
    }
    AuthSession session = *loaded.value();

    // Touches members through the captured this, so it may be called only where self is known to
    // be alive.
    const auto fail = [&](const Error& error) {
        log().error(u"Session restore failed: %1", {pub(error.description)});
        setAuthStatusMessage(tr("Session restore failed: %1").arg(error.description));
    };

    // A missing expiry counts as expired. With a margin of 30 seconds at 12:00:00, a token that
    // ends at 12:00:30 is refreshed, while one that ends at 12:00:31 is used as it is.
    if (!session.expiresAt.isValid() ||
        session.expiresAt <= QDateTime::currentDateTimeUtc().addSecs(refreshMarginSeconds)) {
        Result<AuthSession> refreshed = co_await backend->refreshSession(session.refreshToken);
        // A sign-out or a new sign-in meanwhile wins: the old session is not written back.
        if (!self || m_generation != generation) {
            co_return;
        }
        if (!refreshed) {
            fail(refreshed.error());
            co_return;
        }
        // The renewed session must be stored before it is used; if saving fails, the restore stops
        // without fetching keys.
        const Result<void> saved = store->saveSession(refreshed.value());
        if (!saved) {
            fail(saved.error());
            co_return;
        }
        session = refreshed.value();
    }

    const Result<void> adopted = co_await adoptSession(std::move(session));
    if (self && !adopted) {
        fail(adopted.error());
    }
}

// ---- Sign-in and sign-out ----

void AccountSession::signInWithGoogle()
{
    // Allows one sign-in at a time. The flag falls only in finishSignIn, so even after a sign-out
    // a new attempt has to wait until the running one has ended.
    if (m_isSigningIn) {
        return;
    }
    // The generation and the cancel flag must be set before signInTask starts, because the task
    // runs at once up to its first wait and records the generation on the way.
    ++m_generation;
    m_signInCancelled = false;
    setSigningIn(true);
    setAuthStatusMessage(std::nullopt);
    signInTask();
}

QCoro::Task<void> AccountSession::signInTask()
{
    QPointer<AccountSession> self(this);
    auto backend = m_backendAuthClient;
    auto browser = m_googleSignInService;
    auto store = m_sessionStore;

    const quint64 generation = m_generation;
    const QString deviceID = m_deviceIdentity.deviceID();
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) {
        version = QStringLiteral("unknown");
    }

    Result<QUrl> startURL = co_await backend->beginGoogleSignIn(deviceID, version);
    if (!self) {
        co_return;
    }
    // Cancel pressed while the backend was asked: no browser is opened.
    if (m_signInCancelled) {
        finishSignIn(makeGoogleSignInError(GoogleSignInError::cancelled));
        co_return;
    }
    if (!startURL) {
        finishSignIn(startURL.error());
        co_return;
    }
    Result<GoogleOAuthTokens> tokens = co_await browser->authenticate(startURL.value());
    if (!self) {
        co_return;
    }
    if (!tokens) {
        finishSignIn(tokens.error());
        co_return;
    }
    Result<AuthSession> session = co_await backend->completeGoogleSignIn(tokens.value(), deviceID);
    if (!self) {
        co_return;
    }
    // As a second sign-in cannot start meanwhile, a changed generation here means a sign-out. It
    // ends like a cancellation, before anything is saved, so the session just cleared is not
    // replaced by this one.
    if (m_signInCancelled || m_generation != generation) {
        finishSignIn(makeGoogleSignInError(GoogleSignInError::cancelled));
        co_return;
    }
    if (!session) {
        finishSignIn(session.error());
        co_return;
    }
    // Saved before the keys are fetched: if that fetch fails, the session stays in the store and
    // restoreSessionOnLaunch can load it again.
    if (const Result<void> saved = store->saveSession(session.value()); !saved) {
        finishSignIn(saved);
        co_return;
    }
    const Result<void> adopted = co_await adoptSession(session.value());
    if (self) {
        finishSignIn(adopted);
    }
}

// Ends a sign-in attempt while this object is still alive, successful or not. A success leaves the
// message alone, since signInWithGoogle has already cleared it.
void AccountSession::finishSignIn(const Result<void>& outcome)
{
    if (!outcome) {
        // A sign-in the user abandoned is not an error to show.
        if (isSignInCancellation(outcome.error())) {
            setAuthStatusMessage(std::nullopt);
        } else {
            log().error(u"Sign-in failed: %1", {pub(outcome.error().description)});
            setAuthStatusMessage(outcome.error().description);
        }
    }
    setSigningIn(false);
}

void AccountSession::cancelSignIn()
{
    if (!m_isSigningIn) {
        return;
    }
    // Seen by the sign-in at its next step, whichever request it waits for now.
    m_signInCancelled = true;
    // The hook may be empty; the flag then has to stop the sign-in by itself.
    if (m_cancelGoogleSignIn) {
        m_cancelGoogleSignIn();
    }
}

bool AccountSession::handleCallbackURL(const QString& url)
{
    return m_callbackURLHandler && m_callbackURLHandler(url);
}

void AccountSession::signOut()
{
    // Raised first, so that requests still under way drop their results instead of bringing back
    // the keys cleared below.
    ++m_generation;
    // A failure to clear the stored session is only logged; the keys and the signed-in state in
    // memory are dropped all the same.
    if (Result<void> cleared = m_sessionStore->clearSession(); !cleared) {
        log().error(u"Session file could not be removed: %1", {pub(cleared.error().description)});
    }
    m_inMemoryKeyProvider.setKey(QString());
    m_deepgramKeyStore.setKey(QString());
    setSignedIn(false);
    setSignedInEmail(std::nullopt);
    setAuthStatusMessage(std::nullopt);
    // Must follow the clearing of both stores. The status can still come out as configured when
    // m_config holds a key of its own for the active provider.
    syncAPIKeyStatus();
}

}  // namespace vocalith
