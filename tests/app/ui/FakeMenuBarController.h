#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace vocalith::test {

// Stands in for the MenuBarController in window tests and screenshots: the same property
// names and actions, with the state set directly and every action call recorded.
class FakeMenuBarController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString dictationState MEMBER dictationState NOTIFY changed)
    Q_PROPERTY(QVariantMap permissionSnapshot MEMBER permissionSnapshot NOTIFY changed)
    Q_PROPERTY(QString monitorErrorMessage MEMBER monitorErrorMessage NOTIFY changed)
    Q_PROPERTY(bool apiKeyConfigured MEMBER apiKeyConfigured NOTIFY changed)
    Q_PROPERTY(QString authStatusMessage MEMBER authStatusMessage NOTIFY changed)
    Q_PROPERTY(bool isSignedIn MEMBER isSignedIn NOTIFY changed)
    Q_PROPERTY(QString signedInEmail MEMBER signedInEmail NOTIFY changed)
    Q_PROPERTY(bool isSigningIn MEMBER isSigningIn NOTIFY changed)
    Q_PROPERTY(QString selectedProvider MEMBER selectedProvider NOTIFY changed)
    Q_PROPERTY(QString menuIconName READ menuIconName NOTIFY changed)
    Q_PROPERTY(bool hasRequiredPermissions READ hasRequiredPermissions NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)

public:
    QString dictationState = QStringLiteral("idle");
    QVariantMap permissionSnapshot = snapshot("granted", "granted", "granted");
    QString monitorErrorMessage;
    bool apiKeyConfigured = true;
    QString authStatusMessage;
    bool isSignedIn = true;
    QString signedInEmail = QStringLiteral("ada@example.com");
    bool isSigningIn = false;
    QString selectedProvider = QStringLiteral("openai");
    // What the next refreshPermissions() reads, when set.
    QVariantMap nextSnapshot;
    QStringList calls;

    static QVariantMap snapshot(const char* microphone, const char* accessibility, const char* inputMonitoring)
    {
        return {{QStringLiteral("microphone"), QString::fromLatin1(microphone)},
                {QStringLiteral("accessibility"), QString::fromLatin1(accessibility)},
                {QStringLiteral("inputMonitoring"), QString::fromLatin1(inputMonitoring)}};
    }

    // Tells the views that fields were changed directly.
    void publish() { emit changed(); }

    QString menuIconName() const
    {
        static const QVariantMap icons{{QStringLiteral("idle"), QStringLiteral("waveform")},
                                       {QStringLiteral("recording"), QStringLiteral("waveform.circle.fill")},
                                       {QStringLiteral("transcribing"), QStringLiteral("waveform.circle")},
                                       {QStringLiteral("editing"), QStringLiteral("sparkles")},
                                       {QStringLiteral("inserting"), QStringLiteral("keyboard")},
                                       {QStringLiteral("error"), QStringLiteral("exclamationmark.triangle.fill")}};
        return icons.value(dictationState).toString();
    }
    bool hasRequiredPermissions() const
    {
        for (const QVariant& state : permissionSnapshot) {
            if (state.toString() != QLatin1String("granted")) {
                return false;
            }
        }
        return monitorErrorMessage.isEmpty();
    }
    QString statusText() const
    {
        if (!apiKeyConfigured) {
            return QStringLiteral("Sign-in required");
        }
        return hasRequiredPermissions() ? QStringLiteral("Ready") : QStringLiteral("Not enough permissions");
    }

    Q_INVOKABLE void syncAPIKeyStatus() { calls << QStringLiteral("syncAPIKeyStatus"); }
    Q_INVOKABLE void signInWithGoogle() { calls << QStringLiteral("signInWithGoogle"); }
    Q_INVOKABLE void cancelSignIn() { calls << QStringLiteral("cancelSignIn"); }
    Q_INVOKABLE void signOut() { calls << QStringLiteral("signOut"); }
    Q_INVOKABLE void setTranscriptionProvider(const QString& provider)
    {
        calls << QStringLiteral("setTranscriptionProvider:") + provider;
        if (provider == QLatin1String("openai") || provider == QLatin1String("deepgram")) {
            selectedProvider = provider;
            emit changed();
        }
    }
    Q_INVOKABLE void prepareMicrophonePermissionOnSetupOpen() { calls << QStringLiteral("prepareMicrophone"); }
    Q_INVOKABLE void testPermissions() { calls << QStringLiteral("testPermissions"); }
    Q_INVOKABLE void openSystemSettings(const QString& pane) { calls << QStringLiteral("openSystemSettings:") + pane; }
    Q_INVOKABLE void refreshPermissions()
    {
        calls << QStringLiteral("refreshPermissions");
        if (!nextSnapshot.isEmpty()) {
            permissionSnapshot = nextSnapshot;
            emit changed();
        }
    }
    Q_INVOKABLE void requestMicrophoneAccess() { calls << QStringLiteral("requestMicrophoneAccess"); }
    Q_INVOKABLE void showConfiguration() { calls << QStringLiteral("showConfiguration"); }
    Q_INVOKABLE void closeConfiguration() { calls << QStringLiteral("closeConfiguration"); }
    Q_INVOKABLE void quitApp() { calls << QStringLiteral("quitApp"); }

signals:
    void changed();
};

}  // namespace vocalith::test
