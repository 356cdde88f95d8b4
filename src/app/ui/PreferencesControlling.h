#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

namespace vocalith {

// The preferences as the configuration window's Preferences page shows and changes them. Each
// change is checked and stored at once, and the running application follows it; a refused
// value leaves the stored one and says why in the matching message. Main thread only.
class PreferencesControlling : public QObject {
    Q_OBJECT
    // The push-to-talk key: its evdev name and how people call it ("Right Ctrl").
    Q_PROPERTY(QString keyName READ keyName NOTIFY keyChanged)
    Q_PROPERTY(QString keyLabel READ keyLabel NOTIFY keyChanged)
    // While the next key pressed is taken as the push-to-talk key.
    Q_PROPERTY(bool capturingKey READ capturingKey NOTIFY keyChanged)
    // Why a key was refused, or what to do; "" for nothing.
    Q_PROPERTY(QString keyMessage READ keyMessage NOTIFY keyChanged)
    Q_PROPERTY(bool toggleStyle READ toggleStyle NOTIFY toggleStyleChanged)
    // "openai" or "deepgram", and where its key comes from ("No key" when none).
    Q_PROPERTY(QString service READ service NOTIFY serviceChanged)
    Q_PROPERTY(QString serviceKeyState READ serviceKeyState NOTIFY keysChanged)
    // Whether a Secret Service takes the person's own keys; when not, what to do instead.
    Q_PROPERTY(bool keyringAvailable READ keyringAvailable NOTIFY keysChanged)
    Q_PROPERTY(QString keyringMessage READ keyringMessage NOTIFY keysChanged)
    // The stored own keys, their last four characters at most ("" for none).
    Q_PROPERTY(QString openAIKeyHint READ openAIKeyHint NOTIFY keysChanged)
    Q_PROPERTY(QString deepgramKeyHint READ deepgramKeyHint NOTIFY keysChanged)
    Q_PROPERTY(QString keyStatusMessage READ keyStatusMessage NOTIFY keysChanged)
    Q_PROPERTY(bool keyStatusIsError READ keyStatusIsError NOTIFY keysChanged)
    // The OpenAI-compatible server ("" for OpenAI) and model, and what the last change or test
    // found.
    Q_PROPERTY(QString origin READ origin NOTIFY serverChanged)
    Q_PROPERTY(QString model READ model NOTIFY serverChanged)
    Q_PROPERTY(QString serverMessage READ serverMessage NOTIFY serverChanged)
    Q_PROPERTY(bool serverMessageIsError READ serverMessageIsError NOTIFY serverChanged)
    Q_PROPERTY(bool testingServer READ testingServer NOTIFY serverChanged)
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(QString languageMessage READ languageMessage NOTIFY languageChanged)
    // [{name, label}] with "" first for the default source; the chosen name.
    Q_PROPERTY(QVariantList microphones READ microphones NOTIFY microphonesChanged)
    Q_PROPERTY(QString microphone READ microphone NOTIFY microphonesChanged)
    // 0...1, while the meter runs.
    Q_PROPERTY(double inputLevel READ inputLevel NOTIFY inputLevelChanged)
    Q_PROPERTY(bool startAtLogin READ startAtLogin NOTIFY startAtLoginChanged)
    // The terms separated by ", ".
    Q_PROPERTY(QString vocabulary READ vocabulary NOTIFY vocabularyChanged)
    Q_PROPERTY(QString vocabularyMessage READ vocabularyMessage NOTIFY vocabularyChanged)
    Q_PROPERTY(bool showLiveTranscript READ showLiveTranscript NOTIFY showLiveTranscriptChanged)

public:
    using QObject::QObject;

    virtual QString keyName() const = 0;
    virtual QString keyLabel() const = 0;
    virtual bool capturingKey() const = 0;
    virtual QString keyMessage() const = 0;
    virtual bool toggleStyle() const = 0;
    virtual QString service() const = 0;
    virtual QString serviceKeyState() const = 0;
    virtual bool keyringAvailable() const = 0;
    virtual QString keyringMessage() const = 0;
    virtual QString openAIKeyHint() const = 0;
    virtual QString deepgramKeyHint() const = 0;
    virtual QString keyStatusMessage() const = 0;
    virtual bool keyStatusIsError() const = 0;
    virtual QString origin() const = 0;
    virtual QString model() const = 0;
    virtual QString serverMessage() const = 0;
    virtual bool serverMessageIsError() const = 0;
    virtual bool testingServer() const = 0;
    virtual QString language() const = 0;
    virtual QString languageMessage() const = 0;
    virtual QVariantList microphones() const = 0;
    virtual QString microphone() const = 0;
    virtual double inputLevel() const = 0;
    virtual bool startAtLogin() const = 0;
    virtual QString vocabulary() const = 0;
    virtual QString vocabularyMessage() const = 0;
    virtual bool showLiveTranscript() const = 0;

    // "Press the key you want to hold": the next key pressed becomes the push-to-talk key,
    // unless it is refused.
    Q_INVOKABLE virtual void startKeyCapture() = 0;
    Q_INVOKABLE virtual void cancelKeyCapture() = 0;
    Q_INVOKABLE virtual void setToggleStyle(bool toggle) = 0;
    Q_INVOKABLE virtual void setService(const QString& service) = 0;
    // "openai" or "deepgram"; the key as typed or pasted.
    Q_INVOKABLE virtual void saveKey(const QString& service, const QString& key) = 0;
    Q_INVOKABLE virtual void removeKey(const QString& service) = 0;
    Q_INVOKABLE virtual void setServer(const QString& origin, const QString& model) = 0;
    // Sends one second of silence to the server and model shown and reports what came back.
    Q_INVOKABLE virtual void testServer() = 0;
    Q_INVOKABLE virtual void setLanguage(const QString& language) = 0;
    Q_INVOKABLE virtual void refreshMicrophones() = 0;
    Q_INVOKABLE virtual void setMicrophone(const QString& name) = 0;
    // The level meter runs while the page shows.
    Q_INVOKABLE virtual void setMeterActive(bool active) = 0;
    Q_INVOKABLE virtual void setStartAtLogin(bool enabled) = 0;
    Q_INVOKABLE virtual void setVocabulary(const QString& terms) = 0;
    Q_INVOKABLE virtual void setShowLiveTranscript(bool show) = 0;
    // Reads the own keys from the keyring again (the page calls it as it opens).
    Q_INVOKABLE virtual void reloadKeys() = 0;

signals:
    void keyChanged();
    void toggleStyleChanged();
    void serviceChanged();
    void keysChanged();
    void serverChanged();
    void languageChanged();
    void microphonesChanged();
    void inputLevelChanged();
    void startAtLoginChanged();
    void vocabularyChanged();
    void showLiveTranscriptChanged();
};

}  // namespace vocalith
