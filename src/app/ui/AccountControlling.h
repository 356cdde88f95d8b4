#pragma once

#include <QObject>
#include <QString>

namespace vocalith {

// The account as the configuration window shows and drives it. Main thread only.
class AccountControlling : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    // "" when not signed in.
    Q_PROPERTY(QString signedInEmail READ signedInEmail NOTIFY signedInEmailChanged)
    Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY isSigningInChanged)
    // "" when there is nothing to report.
    Q_PROPERTY(QString authStatusMessage READ authStatusMessage NOTIFY authStatusMessageChanged)
    // Whether there is a key to dictate with.
    Q_PROPERTY(bool apiKeyConfigured READ apiKeyConfigured NOTIFY apiKeyConfiguredChanged)

public:
    using QObject::QObject;

    virtual bool isSignedIn() const = 0;
    virtual QString signedInEmail() const = 0;
    virtual bool isSigningIn() const = 0;
    virtual QString authStatusMessage() const = 0;
    virtual bool apiKeyConfigured() const = 0;

    Q_INVOKABLE virtual void signInWithGoogle() = 0;
    // Abandons a sign-in waiting for the browser; it ends as a cancelled sign-in.
    Q_INVOKABLE virtual void cancelSignIn() = 0;
    Q_INVOKABLE virtual void signOut() = 0;

signals:
    void isSignedInChanged();
    void signedInEmailChanged();
    void isSigningInChanged();
    void authStatusMessageChanged();
    void apiKeyConfiguredChanged();
};

}  // namespace vocalith
