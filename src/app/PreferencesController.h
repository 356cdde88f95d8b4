#pragma once

#include "app/ui/PreferencesControlling.h"
#include "core/DesktopInterfaces.h"
#include "core/Preferences.h"

#include <QTimer>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace vocalith {

class DeepgramKeyStore;
class InMemoryAPIKeyProvider;
class ProviderChoosing;
class PulseAudioInput;

// The Preferences page's controller over the stored preferences, the keyring and the key
// stores; the composition root follows its signals (a new key, a new server). Main thread only.
class PreferencesController : public PreferencesControlling {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<KeyCapturing> keyCapture;
        std::function<std::vector<MicrophoneSource>()> listMicrophones;
    };

    // Everything given must outlive this object.
    PreferencesController(Preferences& preferences, ProviderChoosing& provider, InMemoryAPIKeyProvider& openAIKeys,
                          DeepgramKeyStore& deepgramKeys, Services services, QObject* parent = nullptr);
    ~PreferencesController() override;

    QString keyName() const override { return m_preferences.pushToTalkKeyName(); }
    QString keyLabel() const override;
    bool capturingKey() const override { return m_capturing; }
    QString keyMessage() const override { return m_keyMessage; }
    bool toggleStyle() const override { return m_preferences.pushToTalkStyle() == PushToTalkStyle::toggle; }
    QString service() const override;
    QString serviceKeyState() const override;
    bool keyringAvailable() const override { return m_keyringAvailable; }
    QString keyringMessage() const override { return m_keyringMessage; }
    QString openAIKeyHint() const override;
    QString deepgramKeyHint() const override;
    QString keyStatusMessage() const override { return m_keyStatus; }
    bool keyStatusIsError() const override { return m_keyStatusIsError; }
    QString origin() const override;
    QString model() const override { return m_preferences.transcriptionModel(); }
    QString serverMessage() const override { return m_serverMessage; }
    bool serverMessageIsError() const override { return m_serverMessageIsError; }
    bool testingServer() const override { return m_testingServer; }
    QString language() const override { return m_preferences.language(); }
    QString languageMessage() const override { return m_languageMessage; }
    QVariantList microphones() const override;
    QString microphone() const override { return m_preferences.microphone(); }
    double inputLevel() const override { return m_level; }
    bool startAtLogin() const override { return m_preferences.startAtLogin(); }
    QString vocabulary() const override { return m_preferences.vocabulary().join(QStringLiteral(", ")); }
    QString vocabularyMessage() const override { return m_vocabularyMessage; }
    bool showLiveTranscript() const override { return m_preferences.showLiveTranscript(); }

    void startKeyCapture() override;
    void cancelKeyCapture() override;
    void setToggleStyle(bool toggle) override;
    void setService(const QString& service) override;
    void saveKey(const QString& service, const QString& key) override;
    void removeKey(const QString& service) override;
    void setServer(const QString& origin, const QString& model) override;
    void testServer() override;
    void setLanguage(const QString& language) override;
    void refreshMicrophones() override;
    void setMicrophone(const QString& name) override;
    void setMeterActive(bool active) override;
    void setStartAtLogin(bool enabled) override;
    void setVocabulary(const QString& terms) override;
    void setShowLiveTranscript(bool show) override;
    void reloadKeys() override;

    // Reads the own keys from the keyring into the key stores: at start only from a keyring
    // that runs (starting one may ask for its password), and whenever the page shows
    // (`vocalith key set` may have changed them).
    QCoro::Task<void> reloadOwnKeys(bool startKeyring = true);

    // Takes up values changed in the stored preferences from outside (Preferences::reread): the
    // fields show them and the same signals go out as when the page sets them.
    void followStoredChanges(const QStringList& names);

signals:
    // The person chose a new push-to-talk key (stored already).
    void pushToTalkKeyChosen(const QString& keyName);
    // The capture started or ended: the key monitor should pause meanwhile.
    void keyCaptureActiveChanged(bool active);
    // Where transcriptions go or what they carry changed: server, model, language, vocabulary.
    void transcriptionSettingsChanged();
    // The own keys in the stores changed.
    void ownKeysChanged();

private:
    void handleCapturedKey(const QString& name);
    // The microphone in the preferences into use, and into the meter when it runs.
    void useMicrophone();
    void refreshKeyringState();
    QCoro::Task<void> saveKeyTask(int provider, QString key);
    QCoro::Task<void> removeKeyTask(int provider);
    QCoro::Task<void> testServerTask();
    void setKeyStatus(const QString& message, bool isError);
    void setServerMessage(const QString& message, bool isError);

    Preferences& m_preferences;
    ProviderChoosing& m_provider;
    InMemoryAPIKeyProvider& m_openAIKeys;
    DeepgramKeyStore& m_deepgramKeys;
    Services m_services;

    bool m_capturing = false;
    QString m_keyMessage;
    bool m_keyringAvailable = false;
    QString m_keyringMessage;
    QString m_keyStatus;
    bool m_keyStatusIsError = false;
    QString m_serverMessage;
    bool m_serverMessageIsError = false;
    bool m_testingServer = false;
    QString m_languageMessage;
    QString m_vocabularyMessage;
    std::vector<MicrophoneSource> m_microphones;
    std::unique_ptr<PulseAudioInput> m_meterInput;
    std::shared_ptr<std::atomic<float>> m_meterLevel = std::make_shared<std::atomic<float>>(0.0f);
    QTimer m_meterTimer;
    double m_level = 0;
};

}  // namespace vocalith
