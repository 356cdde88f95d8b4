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
    FakeAccountSession(QStringList& calls, QObject* parent) : AccountControlling(parent), m_calls(calls) {}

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

    void signInWithGoogle() override { m_calls << QStringLiteral("signInWithGoogle"); }
    void cancelSignIn() override { m_calls << QStringLiteral("cancelSignIn"); }
    void signOut() override { m_calls << QStringLiteral("signOut"); }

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

    PermissionSnapshot snapshot{PermissionState::granted, PermissionState::granted, PermissionState::granted};
    std::optional<QString> monitorFailure;
    // What the next refreshPermissions() reads, when set.
    std::optional<PermissionSnapshot> nextSnapshot;

    PermissionSnapshot currentPermissionSnapshot() const override { return snapshot; }
    std::optional<QString> monitorError() const override { return monitorFailure; }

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
    void openSystemSettings(const QString& pane) override { m_calls << QStringLiteral("openSystemSettings:") + pane; }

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
    void select(TranscriptionProvider provider) override
    {
        m_calls << QStringLiteral("select:") + rawValue(provider);
        selected = provider;
        emit selectedProviderChanged();
    }

private:
    QStringList& m_calls;
};

class FakeDictationPresenter : public DictationPresenting {
public:
    using DictationPresenting::DictationPresenting;

    DictationState state;

    DictationState currentDictationState() const override { return state; }
};

class FakeConfigurationState : public ConfigurationControlling {
public:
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
    QString bindingLines = QStringLiteral("# sway\n"
                                          "bindsym --no-repeat Control_R exec vocalith press\n"
                                          "bindsym --release Control_R exec vocalith release\n"
                                          "# Hyprland\n"
                                          "bind = , Control_R, exec, vocalith press\n"
                                          "bindr = , Control_R, exec, vocalith release");

    void showConfiguration() override { m_calls << QStringLiteral("showConfiguration"); }
    void closeConfiguration() override { m_calls << QStringLiteral("closeConfiguration"); }
    QString compositorBindingNote() const override { return bindingNote; }
    QString compositorBindingLines() const override { return bindingLines; }
    QString desktopRoutes() const override { return routes; }
    // A GNOME or KDE session types through the remote desktop portal.
    bool portal = false;
    QString consent = QStringLiteral("granted");
    QString consentSteps;
    bool typesThroughPortal() const override { return portal; }
    QString typingConsent() const override { return consent; }
    QString typingConsentSteps() const override { return consentSteps; }
    void allowTyping() override { m_calls << QStringLiteral("allowTyping"); }

private:
    QStringList& m_calls;
};

class FakeMenuBarController : public MenuBarControlling {
public:
    QStringList calls;

    FakeAccountSession& account() override { return *m_account; }
    FakePermissionController& permissions() override { return *m_permissions; }
    FakeProviderChoice& provider() override { return *m_provider; }
    FakeDictationPresenter& dictation() override { return *m_dictation; }
    FakeConfigurationState& configuration() override { return *m_configuration; }
    void quitApp() override { calls << QStringLiteral("quitApp"); }

    // Tells the views that fields were changed directly.
    void publish()
    {
        m_account->publish();
        m_permissions->publish();
        emit m_provider->selectedProviderChanged();
        emit m_dictation->dictationStateChanged();
    }

    // "granted", "denied" or "notDetermined" for each of the three.
    static PermissionSnapshot snapshot(const char* microphone, const char* accessibility, const char* inputMonitoring)
    {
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
    FakeConfigurationState* m_configuration = new FakeConfigurationState(*m_account, *m_permissions, calls, this);
};

}  // namespace vocalith::test
