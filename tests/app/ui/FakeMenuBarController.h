/*
 * Implements the interfaces behind the menu bar's views with plain public fields, so a test
 * decides what the views see and reads back what they asked for. FakeMenuBarController makes the
 * parts and hands each one that records a reference to its own call list, so calls to different
 * parts end up in one sequence. Writing a field emits nothing: a test changes fields and then
 * calls publish(), or emits the signal itself. Most actions only record their name and arguments;
 * a few also change the state and emit, so a view can be seen to react. The signals come from the
 * interfaces; the fakes declare none.
 */
#pragma once

#include "app/ui/MenuBarControlling.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace vocalith::test {

// Stand-ins for the application's parts in the window tests and the screenshots: the state is
// set directly and every action call is recorded in the list the parts share.

class FakeAccountSession : public AccountControlling {
public:
    // The list is held by reference and must outlive the calls made on this object.
    FakeAccountSession(QStringList& calls, QObject* parent) : AccountControlling(parent), m_calls(calls) {}

    // Signed in with a key configured is the starting point. The fields are independent: clearing
    // signedIn leaves the email in place, so a signed-out test clears both if it needs to.
    bool signedIn = true;
    QString email = QStringLiteral("ada@example.com");
    bool signingIn = false;
    QString statusMessage;
    bool keyConfigured = true;

    bool isSignedIn() const override { return signedIn; }
    QString signedInEmail() const override { return email; }
    bool isSigningIn() const override { return signingIn; }
    QString authStatusMessage() const override { return statusMessage; }
    bool apiKeyConfigured() const override { return keyConfigured; }

    // Sign-in and sign-out only record. A test that wants the result sets signedIn or signingIn
    // and calls publish().
    void signInWithGoogle() override { m_calls << QStringLiteral("signInWithGoogle"); }
    void cancelSignIn() override { m_calls << QStringLiteral("cancelSignIn"); }
    void signOut() override { m_calls << QStringLiteral("signOut"); }

    // Emits without comparing with earlier values, so connected views are told even when nothing
    // changed. Set all the fields first, as a slot may read several of them on the first signal.
    void publish()
    {
        emit isSignedInChanged();
        emit signedInEmailChanged();
        emit isSigningInChanged();
        emit authStatusMessageChanged();
        emit apiKeyConfiguredChanged();
    }

private:
    QStringList& m_calls;
};

class FakePermissionController : public PermissionControlling {
public:
    FakePermissionController(QStringList& calls, QObject* parent) : PermissionControlling(parent), m_calls(calls) {}

    // Everything is granted at the start; FakeMenuBarController::snapshot() builds other
    // combinations from words.
    PermissionSnapshot snapshot{PermissionState::granted, PermissionState::granted, PermissionState::granted};
    // Unset means there is no error to show.
    std::optional<QString> monitorFailure;
    // What the next refreshPermissions() reads, when set.
    std::optional<PermissionSnapshot> nextSnapshot;

    PermissionSnapshot currentPermissionSnapshot() const override { return snapshot; }
    std::optional<QString> monitorError() const override { return monitorFailure; }

    // Plays a system whose permissions changed since the last look. The new snapshot is stored
    // before the signal, so a slot that reads it gets the new one. nextSnapshot is not cleared, so
    // later refreshes apply it and emit again; while it is unset, a refresh only records the call.
    void refreshPermissions() override
    {
        m_calls << QStringLiteral("refreshPermissions");
        if (nextSnapshot) {
            snapshot = *nextSnapshot;
            emit permissionSnapshotChanged();
        }
    }
    void prepareMicrophonePermissionOnSetupOpen() override { m_calls << QStringLiteral("prepareMicrophone"); }
    void testPermissions() override { m_calls << QStringLiteral("testPermissions"); }
    void requestMicrophoneAccess() override { m_calls << QStringLiteral("requestMicrophoneAccess"); }
    // The pane is part of the entry, after the colon, so a test can tell which one was asked for.
    void openSystemSettings(const QString& pane) override { m_calls << QStringLiteral("openSystemSettings:") + pane; }

    // Needed after writing snapshot or monitorFailure directly; refreshPermissions() announces its
    // own change.
    void publish()
    {
        emit permissionSnapshotChanged();
        emit monitorErrorMessageChanged();
    }

private:
    QStringList& m_calls;
};

class FakeProviderChoice : public ProviderChoosing {
public:
    FakeProviderChoice(QStringList& calls, QObject* parent) : ProviderChoosing(parent), m_calls(calls) {}

    TranscriptionProvider selected = TranscriptionProvider::openAI;

    TranscriptionProvider selectedProvider() const override { return selected; }
    // Takes effect at once: the choice is stored before the signal, so slots read the new
    // provider. Selecting the current provider again is recorded and announced as well.
    void select(TranscriptionProvider provider) override
    {
        m_calls << QStringLiteral("select:") + rawValue(provider);
        selected = provider;
        emit selectedProviderChanged();
    }

private:
    QStringList& m_calls;
};

// Has no actions to record and so takes no call list. After changing the state, the controller's
// publish() sends the signal for it.
class FakeDictationPresenter : public DictationPresenting {
public:
    using DictationPresenting::DictationPresenting;

    DictationState state;

    DictationState currentDictationState() const override { return state; }
};

class FakeConfigurationState : public ConfigurationControlling {
public:
    // The base class is given the account and permission parts, so both must exist before this one
    // is made.
    FakeConfigurationState(const AccountControlling& account, const PermissionControlling& permissions,
                           QStringList& calls, QObject* parent)
        : ConfigurationControlling(account, permissions, parent), m_calls(calls)
    {
    }

    // What the application shows for the default key, Fn.
    QString bindingNote = QStringLiteral("Fn cannot be bound there: most keyboards handle it in their own firmware and "
                                         "never report it. Choose another key, such as rightctrl, in "
                                         "Vocalith.PushToTalkKey and bind that:");
    QString routes;  // an X11 session's: none
    // Fixed example text. It names Control_R whatever key FakePreferences holds, so the two can be
    // set apart from each other.
    QString bindingLines = QStringLiteral("# sway\n"
                                          "bindsym --no-repeat Control_R exec vocalith press\n"
                                          "bindsym --release Control_R exec vocalith release\n"
                                          "# Hyprland\n"
                                          "bind = , Control_R, exec, vocalith press\n"
                                          "bindr = , Control_R, exec, vocalith release");

    // Opens no window; a test looks for the entry in the list.
    void showConfiguration() override { m_calls << QStringLiteral("showConfiguration"); }
    void closeConfiguration() override { m_calls << QStringLiteral("closeConfiguration"); }
    QString compositorBindingNote() const override { return bindingNote; }
    QString compositorBindingLines() const override { return bindingLines; }
    QString desktopRoutes() const override { return routes; }
    // A GNOME or KDE session types through the remote desktop portal.
    bool portal = false;
    // Kept apart from portal: setting one does not change the other, so a test of the typing
    // consent sets both.
    QString consent = QStringLiteral("granted");
    QString consentSteps;
    bool typesThroughPortal() const override { return portal; }
    QString typingConsent() const override { return consent; }
    QString typingConsentSteps() const override { return consentSteps; }
    // Leaves consent as it is. To play a granted or refused request, the test writes consent
    // itself.
    void allowTyping() override { m_calls << QStringLiteral("allowTyping"); }
    // GNOME without a tray extension and without the input group.
    bool tray = true;
    // These fields do not follow from one another. A test of a failed addition, for example, sets
    // shortcutFailed and shortcutMessage itself.
    bool shortcutOffered = false;
    bool shortcutPresent = false;
    QString shortcutDetails;
    bool shortcutAddable = true;
    QString shortcutMessage;
    bool shortcutFailed = false;
    bool trayShown() const override { return tray; }
    bool gnomeShortcutOffered() const override { return shortcutOffered; }
    bool gnomeShortcutPresent() const override { return shortcutPresent; }
    QString gnomeShortcutDetails() const override { return shortcutDetails; }
    bool gnomeShortcutAddable() const override { return shortcutAddable; }
    QString gnomeShortcutMessage() const override { return shortcutMessage; }
    bool gnomeShortcutFailed() const override { return shortcutFailed; }
    // Succeeds whatever shortcutAddable says, and leaves the message and the failed flag alone.
    // The field changes before the signal, so a slot sees the shortcut as present. A second call
    // records and emits again.
    void addGnomeShortcut() override
    {
        m_calls << QStringLiteral("addGnomeShortcut");
        shortcutPresent = true;
        emit gnomeShortcutChanged();
    }
    // The counterpart of addGnomeShortcut(), with the same order and no check that a shortcut was
    // there.
    void removeGnomeShortcut() override
    {
        m_calls << QStringLiteral("removeGnomeShortcut");
        shortcutPresent = false;
        emit gnomeShortcutChanged();
    }

private:
    QStringList& m_calls;
};

// Holds the preferences as fields, returned unchanged by the getters. Its actions only record:
// none of them writes a field or emits, so after setLanguage, for instance, language() still gives
// the old value until the test sets spokenLanguage and publishes.
class FakePreferences : public PreferencesControlling {
public:
    FakePreferences(QStringList& calls, QObject* parent) : PreferencesControlling(parent), m_calls(calls) {}

    // The name and the label are separate strings, and neither is derived from the other; change
    // both to show another key.
    QString key = QStringLiteral("fn");
    QString label = QStringLiteral("Fn");
    bool capturing = false;
    QString keyNote;
    bool toggle = false;
    QString chosenService = QStringLiteral("openai");
    // Plain text that does not follow chosenService or the key hints, so a test that switches the
    // service sets this as well.
    QString keyState = QStringLiteral("No OpenAI key: sign in, or store your own key below.");
    bool keyring = true;
    QString keyringNote;
    QString openAIHint;
    QString deepgramHint;
    QString keyStatus;
    bool keyStatusError = false;
    QString serverOrigin;
    QString serverModel = QStringLiteral("gpt-4o-mini-transcribe");
    QString serverNote;
    bool serverNoteError = false;
    QString spokenLanguage = QStringLiteral("en");
    // Each microphone is a map with a name and a label. A test that needs more of them adds maps
    // with the same two keys.
    QVariantList sources{QVariantMap{{QStringLiteral("name"), QString()},
                                     {QStringLiteral("label"), QStringLiteral("System default (Built-in Audio)")}}};
    QString source;
    // Stays where the test puts it; setMeterActive() does not make it move.
    double level = 0;
    bool atLogin = false;
    QString terms;
    QString termsNote;
    bool liveTranscript = false;  // off until chosen, as in the application

    QString keyName() const override { return key; }
    QString keyLabel() const override { return label; }
    bool capturingKey() const override { return capturing; }
    QString keyMessage() const override { return keyNote; }
    bool toggleStyle() const override { return toggle; }
    QString service() const override { return chosenService; }
    QString serviceKeyState() const override { return keyState; }
    bool keyringAvailable() const override { return keyring; }
    QString keyringMessage() const override { return keyringNote; }
    QString openAIKeyHint() const override { return openAIHint; }
    QString deepgramKeyHint() const override { return deepgramHint; }
    QString keyStatusMessage() const override { return keyStatus; }
    bool keyStatusIsError() const override { return keyStatusError; }
    QString origin() const override { return serverOrigin; }
    QString model() const override { return serverModel; }
    QString serverMessage() const override { return serverNote; }
    bool serverMessageIsError() const override { return serverNoteError; }
    // Fixed, with no field behind it, so the fake cannot show a server test in progress.
    bool testingServer() const override { return false; }
    QString language() const override { return spokenLanguage; }
    // Also fixed: this fake has no message about the language.
    QString languageMessage() const override { return {}; }
    QVariantList microphones() const override { return sources; }
    QString microphone() const override { return source; }
    double inputLevel() const override { return level; }
    bool startAtLogin() const override { return atLogin; }
    QString vocabulary() const override { return terms; }
    QString vocabularyMessage() const override { return termsNote; }
    bool showLiveTranscript() const override { return liveTranscript; }

    // Leaves capturing false. The test sets it and publishes to show the view waiting for a key.
    void startKeyCapture() override { m_calls << QStringLiteral("startKeyCapture"); }
    void cancelKeyCapture() override { m_calls << QStringLiteral("cancelKeyCapture"); }
    // The bool is written as a number, so switching on is recorded as setToggleStyle:1 and
    // switching off as setToggleStyle:0. The other switches here are recorded the same way.
    void setToggleStyle(bool on) override { m_calls << QStringLiteral("setToggleStyle:%1").arg(on); }
    void setService(const QString& name) override { m_calls << QStringLiteral("setService:") + name; }
    void saveKey(const QString& name, const QString& value) override
    {
        // Name and value are joined by a colon: saving abc for deepgram is recorded as
        // saveKey:deepgram:abc. The value goes into the list as it is, so tests should use made-up
        // keys.
        m_calls << QStringLiteral("saveKey:") + name + u':' + value;
    }
    void removeKey(const QString& name) override { m_calls << QStringLiteral("removeKey:") + name; }
    void setServer(const QString& o, const QString& m) override
    {
        // An origin can contain colons itself, so compare the whole entry instead of splitting it.
        m_calls << QStringLiteral("setServer:") + o + u':' + m;
    }
    void testServer() override { m_calls << QStringLiteral("testServer"); }
    void setLanguage(const QString& l) override { m_calls << QStringLiteral("setLanguage:") + l; }
    void refreshMicrophones() override { m_calls << QStringLiteral("refreshMicrophones"); }
    void setMicrophone(const QString& name) override { m_calls << QStringLiteral("setMicrophone:") + name; }
    void setMeterActive(bool on) override { m_calls << QStringLiteral("setMeterActive:%1").arg(on); }
    void setStartAtLogin(bool on) override { m_calls << QStringLiteral("setStartAtLogin:%1").arg(on); }
    void setVocabulary(const QString& t) override { m_calls << QStringLiteral("setVocabulary:") + t; }
    void setShowLiveTranscript(bool on) override { m_calls << QStringLiteral("setShowLiveTranscript:%1").arg(on); }
    void reloadKeys() override { m_calls << QStringLiteral("reloadKeys"); }

    // Announces the groups of settings one after another, whether they changed or not. Finish
    // writing the fields before calling it.
    void publish()
    {
        emit keyChanged();
        emit toggleStyleChanged();
        emit serviceChanged();
        emit keysChanged();
        emit serverChanged();
        emit languageChanged();
        emit microphonesChanged();
        emit inputLevelChanged();
        emit startAtLoginChanged();
        emit vocabularyChanged();
        emit showLiveTranscriptChanged();
    }

private:
    QStringList& m_calls;
};

class FakeMenuBarController : public MenuBarControlling {
public:
    // Must stay declared above the parts: members are initialised in order of declaration, and the
    // parts take a reference to this list as they are made. It is also destroyed before the base
    // class deletes the remaining children, so a part must not record anything from its
    // destructor.
    QStringList calls;

    // The preferences go first, as in the application, where they are a member: a view told
    // that this object is going finds them gone and calls nothing on them.
    ~FakeMenuBarController() override { delete m_preferences; }

    // The overrides return the fakes' own types, so a test reaches their fields without a cast
    // while views still work through the interfaces.
    FakeAccountSession& account() override { return *m_account; }
    FakePermissionController& permissions() override { return *m_permissions; }
    FakeProviderChoice& provider() override { return *m_provider; }
    FakeDictationPresenter& dictation() override { return *m_dictation; }
    FakeConfigurationState& configuration() override { return *m_configuration; }
    FakePreferences& preferences() override { return *m_preferences; }
    // Only recorded, so the test process keeps running.
    void quitApp() override { calls << QStringLiteral("quitApp"); }

    QStringList recent;  // newest first
    bool retryable = false;
    QStringList recentTranscripts() const override { return recent; }
    // The clipboard is not touched; the text is found in the list after copy and a colon.
    void copyTranscript(const QString& text) override { calls << QStringLiteral("copy:") + text; }
    void typeLastTranscript() override { calls << QStringLiteral("typeLastTranscript"); }
    bool hasRecordingToRetry() const override { return retryable; }
    // Leaves retryable set; a test that expects the recording to be used up clears it.
    void retryLastRecording() override { calls << QStringLiteral("retryLastRecording"); }

    // Tells the views that fields were changed directly.
    void publish()
    {
        // The provider and the dictation part have no publish() of their own, so their signals are
        // emitted from here. Nothing is sent here for the configuration part, recent or retryable;
        // set those before a view reads them.
        m_account->publish();
        m_permissions->publish();
        emit m_provider->selectedProviderChanged();
        emit m_dictation->dictationStateChanged();
        m_preferences->publish();
    }

    // "granted", "denied" or "notDetermined" for each of the three.
    static PermissionSnapshot snapshot(const char* microphone, const char* accessibility, const char* inputMonitoring)
    {
        // Compares the word with the raw value of each state. An unknown word falls through to
        // notDetermined, so granted, denied and a misspelt third word give granted, denied,
        // notDetermined, with no error for the misspelling.
        const auto state = [](const char* raw) {
            for (PermissionState candidate :
                 {PermissionState::granted, PermissionState::denied, PermissionState::notDetermined}) {
                if (rawValue(candidate) == QLatin1String(raw)) {
                    return candidate;
                }
            }
            return PermissionState::notDetermined;
        };
        return {state(microphone), state(accessibility), state(inputMonitoring)};
    }

private:
    // Children, like the production parts, so they outlive the views that are told this object
    // is going.
    FakeAccountSession* m_account = new FakeAccountSession(calls, this);
    FakePermissionController* m_permissions = new FakePermissionController(calls, this);
    FakeProviderChoice* m_provider = new FakeProviderChoice(calls, this);
    FakeDictationPresenter* m_dictation = new FakeDictationPresenter(this);
    // Takes the account and permission parts by reference, so it must stay below both of them in
    // this list.
    FakeConfigurationState* m_configuration = new FakeConfigurationState(*m_account, *m_permissions, calls, this);
    // Also a child, but the destructor deletes it early. Deleting a child removes it from its
    // parent, so the base class does not delete it a second time.
    FakePreferences* m_preferences = new FakePreferences(calls, this);
};

}  // namespace vocalith::test
