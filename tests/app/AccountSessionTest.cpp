/*
 * Runs the controller's account code through session restore, sign-in, cancelling, sign-out and
 * key status, with fakes in place of the network, the browser and the disk. A test sets up what
 * the fakes answer, makes a controller and lets the work finish through QCoro::waitFor or
 * waitUntil. It then checks the controller's state against what the fakes recorded. The backend
 * and the session store share one journal, so the order of calls across both can be checked.
 * Closed gates hold a backend call open while the test signs out or cancels.
 */
#include "MenuBarControllerFixture.h"

#include "account/FileSessionStore.h"
#include "account/GoogleSignInService.h"

using namespace vocalith;
using namespace vocalith::test;

namespace {

using AccountSessionTest = MenuBarControllerFixture;

// ---- Session restore ----

TEST_F(AccountSessionTest, RestoreRefreshesOnlySessionsAboutToExpire)
{
    // One stored session: expiresIn counts seconds from now and is negative for one that has
    // already expired.
    struct Case {
        qint64 expiresIn;
        bool refreshes;
    };
    // The limit is 30 seconds, inclusive: a session with 31 seconds left is used as it is, one
    // with 30 is refreshed, and so is one that ran out ten minutes ago.
    for (const Case& c : {Case{31, false}, Case{30, true}, Case{-600, true}}) {
        SCOPED_TRACE(c.expiresIn);
        sessions->stored = sessionExpiringIn(c.expiresIn);
        // The fakes outlive the controller made in each round, so their records are emptied here;
        // otherwise the journal would also hold the calls of the round before.
        sessions->saves.clear();
        backend->journal.clear();
        auto controller = makeController();
        QCoro::waitFor(controller->account().restoreSessionOnLaunch());

        EXPECT_TRUE(controller->account().isSignedIn());
        if (c.refreshes) {
            // The refreshed session is saved before the keys are fetched with its token.
            EXPECT_EQ(backend->journal, (QStringList{"refresh", "save", "apiKey", "deepgramKey"}));
            EXPECT_EQ(backend->lastAccessTokenForKeys, QStringLiteral("refreshed-access"));
            EXPECT_EQ(controller->account().signedInEmail(), QStringLiteral("refreshed@example.com"));
        } else {
            EXPECT_EQ(backend->journal, (QStringList{"apiKey", "deepgramKey"}));
            // The token in the store goes straight to the key request, as nothing replaced it.
            EXPECT_EQ(backend->lastAccessTokenForKeys, QStringLiteral("stored-access"));
            EXPECT_EQ(controller->account().signedInEmail(), QStringLiteral("stored@example.com"));
        }
        // Keys are stored trimmed.
        EXPECT_EQ(openAIKeys.currentAPIKey(), QStringLiteral("sk-openai"));
        EXPECT_EQ(deepgramKeys.currentDeepgramKey(), QStringLiteral("dg-key"));
        EXPECT_TRUE(controller->account().apiKeyConfigured());
    }
}

TEST_F(AccountSessionTest, RestoreFailuresAreReportedAndKeepTheSessionFile)
{
    // One failure: arrange sets the single error that the case is about, and message is the full
    // text the account must then show.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"refresh rejected", [&] { backend->refreshError = rejection(QStringLiteral("HTTP 401: expired")); },
         "Session restore failed: HTTP 401: expired"},
        {"save fails", [&] { sessions->saveError = rejection(QStringLiteral("Could not write")); },
         "Session restore failed: Could not write"},
        {"key fetch fails", [&] { backend->apiKeyError = rejection(QStringLiteral("No key")); },
         "Session restore failed: No key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Expired on purpose: only a refreshed session is saved, so with a fresh one the refresh
        // and save errors would not be met.
        const AuthSession expired = sessionExpiringIn(-5);
        sessions->stored = expired;
        // The errors stay set in the shared fakes, so they are cleared before arrange sets this
        // case's own. The other order would wipe out the failure under test.
        sessions->saveError.reset();
        backend->refreshError.reset();
        backend->apiKeyError.reset();
        c.arrange();
        auto controller = makeController();
        QCoro::waitFor(controller->account().restoreSessionOnLaunch());
        // This holds for the failed key fetch as well, although the refreshed session was saved by
        // then: without the OpenAI key the restore does not count as a sign-in.
        EXPECT_FALSE(controller->account().isSignedIn());
        EXPECT_EQ(controller->account().authStatusMessage(), QLatin1String(c.message));
        EXPECT_EQ(sessions->clears, 0);
        // After a failed refresh or save this is still the expired session. After a failed key
        // fetch it is the refreshed one, because saving comes first.
        EXPECT_TRUE(sessions->stored.has_value());
    }
}

TEST_F(AccountSessionTest, UnsafeSessionFileIsReportedAndKept)
{
    const QString why = QStringLiteral("The session file /x/session.json was not read: it is a symbolic link.");
    // A usable session is put in place as well, but the fake store gives its load error
    // precedence. Signing in here would mean that the error had been ignored.
    sessions->stored = sessionExpiringIn(3600);
    sessions->loadError = Error::make(SessionStoreError::unsafeFile, why);
    auto controller = makeController();
    QCoro::waitFor(controller->account().restoreSessionOnLaunch());
    EXPECT_FALSE(controller->account().isSignedIn());
    // The store's text is shown as it is, without the "Session restore failed: " in front that the
    // other failures get.
    EXPECT_EQ(controller->account().authStatusMessage(), why);
    EXPECT_EQ(sessions->clears, 0);
    // An unreadable session leads to no request at all.
    EXPECT_TRUE(backend->journal.isEmpty());
}

TEST_F(AccountSessionTest, RestoreWithoutDeepgramKeyStillSignsIn)
{
    // An hour is far above the refresh limit, so the restore goes straight to fetching the keys.
    sessions->stored = sessionExpiringIn(3600);
    // The Deepgram key is optional: its failure leaves that key empty and shows no message, while
    // a failed OpenAI key fetch ends the restore.
    backend->deepgramKeyError = rejection(QStringLiteral("no deepgram"));
    auto controller = makeController();
    QCoro::waitFor(controller->account().restoreSessionOnLaunch());
    EXPECT_TRUE(controller->account().isSignedIn());
    EXPECT_FALSE(controller->account().hasAuthStatusMessage());
    EXPECT_EQ(deepgramKeys.currentDeepgramKey(), QString());
}

TEST_F(AccountSessionTest, NoStoredSessionChangesNothing)
{
    // With nothing stored, the load succeeds with an empty value. That is the normal first launch,
    // so it gives no message and no request.
    auto controller = makeController();
    QCoro::waitFor(controller->account().restoreSessionOnLaunch());
    EXPECT_FALSE(controller->account().isSignedIn());
    EXPECT_FALSE(controller->account().hasAuthStatusMessage());
    EXPECT_TRUE(backend->journal.isEmpty());
}

// ---- Sign-in and sign-out ----

TEST_F(AccountSessionTest, SignInStoresTheSessionAndKeys)
{
    auto controller = makeController();
    controller->account().signInWithGoogle();
    // signInWithGoogle returns before the work is done; isSigningIn turning false is the sign that
    // it has ended, well or badly.
    ASSERT_TRUE(waitUntil([&] { return !controller->account().isSigningIn(); }));
    EXPECT_TRUE(controller->account().isSignedIn());
    EXPECT_EQ(controller->account().signedInEmail(), QStringLiteral("signed@example.com"));
    EXPECT_EQ(backend->lastDeviceID, QStringLiteral("device-1"));
    // An ASSERT, because front() on an empty vector in the next check would be undefined.
    ASSERT_EQ(sessions->saves.size(), 1u);
    EXPECT_EQ(sessions->saves.front().accessToken, QStringLiteral("signed-access"));
    EXPECT_EQ(openAIKeys.currentAPIKey(), QStringLiteral("sk-openai"));
    EXPECT_EQ(deepgramKeys.currentDeepgramKey(), QStringLiteral("dg-key"));
    EXPECT_TRUE(controller->account().apiKeyConfigured());
    EXPECT_FALSE(controller->account().hasAuthStatusMessage());
}

TEST_F(AccountSessionTest, SignInFailuresAndCancellation)
{
    // One way a sign-in can end without an account. An empty message means that nothing may be
    // shown, which is what a cancel by the person expects.
    struct Case {
        const char* name;
        std::optional<Error> browserError;
        std::optional<Error> completeError;
        std::optional<QString> message;
    };
    const Case cases[] = {
        {"cancelled in the browser", makeGoogleSignInError(GoogleSignInError::cancelled), std::nullopt, std::nullopt},
        {"browser did not start", makeGoogleSignInError(GoogleSignInError::browserSessionFailedToStart), std::nullopt,
         makeGoogleSignInError(GoogleSignInError::browserSessionFailedToStart).description},
        {"backend refuses", std::nullopt, rejection(QStringLiteral("HTTP 500: down")),
         QStringLiteral("HTTP 500: down")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both errors are assigned in each round, also when empty, so the failure of the case
        // before does not carry over.
        browser->outcomeError = c.browserError;
        backend->completeError = c.completeError;
        auto controller = makeController();
        controller->account().signInWithGoogle();
        ASSERT_TRUE(waitUntil([&] { return !controller->account().isSigningIn(); }));
        EXPECT_FALSE(controller->account().isSignedIn());
        EXPECT_EQ(controller->account().hasAuthStatusMessage(), c.message.has_value());
        EXPECT_EQ(controller->account().authStatusMessage(), c.message.value_or(QString()));
    }
}

TEST_F(AccountSessionTest, OneSignInAtATimeAndCancelReachesTheBrowser)
{
    // The closed gate holds the sign-in inside the backend's first call, after that call has been
    // journaled.
    backend->beginGate.open = false;
    auto controller = makeController();
    controller->account().signInWithGoogle();
    // The flag is up as soon as the call returns, and this is what makes the second call below a
    // no-op.
    EXPECT_TRUE(controller->account().isSigningIn());
    controller->account().signInWithGoogle();
    // Gives a second sign-in the chance to reach the backend, so that a count of one means it was
    // refused and not merely late.
    drainEvents();
    EXPECT_EQ(backend->journal.count(QStringLiteral("begin")), 1);

    controller->account().cancelSignIn();
    EXPECT_EQ(signInCancels, 1);

    // The cancel came while the backend was asked for the start address: it is not lost, no
    // browser opens, and a cancel is no error to show.
    backend->beginGate.open = true;
    ASSERT_TRUE(waitUntil([&] { return !controller->account().isSigningIn(); }));
    EXPECT_EQ(browser->authentications, 0);
    EXPECT_FALSE(controller->account().isSignedIn());
    EXPECT_FALSE(controller->account().hasAuthStatusMessage());
    controller->account().cancelSignIn();  // nothing waits any more
    EXPECT_EQ(signInCancels, 1);

    // The next sign-in is not cancelled by the last one's cancel.
    controller->account().signInWithGoogle();
    // This run passes the open gate and meets no error, so a cancel mark left from the first run
    // would be the one thing to stop it.
    ASSERT_TRUE(waitUntil([&] { return !controller->account().isSigningIn(); }));
    EXPECT_TRUE(controller->account().isSignedIn());
}

// A sign-out while the stored session is being refreshed wins: the old session is not written
// back and its keys are not taken.
TEST_F(AccountSessionTest, SignOutDuringRestoreLeavesNothingOfTheOldAccount)
{
    sessions->stored = sessionExpiringIn(-5);
    // Holds the refresh open, so that the sign-out falls between the request and its answer.
    backend->refreshGate.open = false;
    auto controller = makeController();
    // The task is kept and not waited for here: waiting would never end while the gate is closed.
    auto restore = controller->account().restoreSessionOnLaunch();
    // The refresh must be under way before the sign-out; an earlier one would test a restore that
    // had not yet reached the backend.
    ASSERT_TRUE(waitUntil([&] { return backend->journal.contains(QStringLiteral("refresh")); }));
    controller->account().signOut();
    backend->refreshGate.open = true;
    // Lets the restore run to its end with the refreshed session in hand, so the checks below see
    // what it did with it.
    QCoro::waitFor(std::move(restore));
    EXPECT_FALSE(controller->account().isSignedIn());
    EXPECT_TRUE(sessions->saves.empty()) << "the old session is not written back";
    EXPECT_EQ(openAIKeys.currentAPIKey(), QString());
    EXPECT_EQ(deepgramKeys.currentDeepgramKey(), QString());
    EXPECT_FALSE(backend->journal.contains(QStringLiteral("apiKey")));
}

TEST_F(AccountSessionTest, SignOutClearsKeysAndRefusesDictation)
{
    sessions->stored = sessionExpiringIn(3600);
    auto controller = makeController();
    QCoro::waitFor(controller->account().restoreSessionOnLaunch());
    // Makes sure that there are keys to clear; without them the checks after the sign-out would
    // pass for no reason.
    ASSERT_TRUE(controller->account().apiKeyConfigured());

    controller->account().signOut();
    EXPECT_FALSE(controller->account().isSignedIn());
    EXPECT_EQ(controller->account().signedInEmail(), QString());
    EXPECT_FALSE(controller->account().apiKeyConfigured());
    EXPECT_EQ(sessions->clears, 1);
    EXPECT_EQ(openAIKeys.currentAPIKey(), QString());
    EXPECT_EQ(deepgramKeys.currentDeepgramKey(), QString());

    QCoro::waitFor(controller->dictation().handleFnEvent(FnKeyEvent::pressed));
    // The press stops at the controller and does not reach the coordinator, so no recording
    // starts.
    EXPECT_EQ(coordinators.back()->presses, 0);
    EXPECT_EQ(notifier->notifications.last(), QStringLiteral("Vocalith|Sign in with Google to start dictating."));
}

// ---- Key status ----

TEST_F(AccountSessionTest, APIKeyStatusFollowsProviderAndKeys)
{
    auto controller = makeController();
    EXPECT_FALSE(controller->account().apiKeyConfigured());
    // Set directly in the key store, so the controller is told through syncAPIKeyStatus before the
    // status is read.
    deepgramKeys.setKey(QStringLiteral("dg"));
    controller->account().syncAPIKeyStatus();
    EXPECT_FALSE(controller->account().apiKeyConfigured());  // the Deepgram key counts only for Deepgram
    // Selecting a provider updates the status by itself, with no further sync call.
    controller->provider().select(TranscriptionProvider::deepgram);
    EXPECT_TRUE(controller->account().apiKeyConfigured());
}

}  // namespace
