/*
 * Carries out what the Preferences page asks for: it stores settings, keeps a person's own service
 * keys in the keyring and in memory, and signals what changed. A setter for a stored preference
 * writes it before signalling, so a listener that reads the value back gets the new one. Keyring
 * writes, removals and reads and the server test are coroutines; each looks at a QPointer after a
 * wait, because the controller may be gone by then. Changes made to the stored preferences from
 * outside come in through followStoredChanges() and lead to the same signals. The level meter
 * shares one atomic number with the audio callback, and a timer polls it.
 */
#include "app/PreferencesController.h"

#include "account/DeepgramKeyStore.h"
#include "account/InMemoryAPIKeyProvider.h"
#include "account/KeyringKeyStore.h"
#include "app/ui/ConfigurationWindowController.h"
#include "app/ui/ProviderChoosing.h"
#include "audio/AacFileEncoder.h"
#include "audio/InputLevel.h"
#include "audio/PulseAudioInput.h"
#include "core/AppConfig.h"
#include "core/SystemLog.h"
#include "desktop/PushToTalkKey.h"
#include "speech/NetworkHTTPSession.h"
#include "speech/OpenAITranscriptionClient.h"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <unistd.h>

#include <vector>

namespace vocalith {

namespace {

// Built on first use, so it does not depend on the order in which static objects elsewhere are set
// up.
const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("Preferences"));
    return instance;
}

// Case and surrounding spaces do not matter: " DeepGram " is looked up as "deepgram". Callers do
// nothing when no provider comes back.
std::optional<TranscriptionProvider> providerNamed(const QString& name)
{
    return transcriptionProviderFromRaw(name.trimmed().toLower());
}

// The name as people read it, left out of translation. Whatever is not deepgram is titled OpenAI,
// so a third provider would need its own branch here.
QString title(TranscriptionProvider provider)
{
    return provider == TranscriptionProvider::deepgram ? QStringLiteral("Deepgram") : QStringLiteral("OpenAI");
}

// One second of silence as the recorder writes it, for testing a server; "" when it could not
// be made (the reason in `error`).
QString writeSilence(QTemporaryFile& file, QString* error)
{
    // The file is deleted when `file` is destroyed, so the caller must keep it alive for as long
    // as it uses the returned path.
    file.setAutoRemove(true);
    if (!file.open()) {
        *error = file.errorString();
        return {};
    }
    // The encoder works on a duplicate descriptor, separate from the one that `file` owns and
    // closes itself.
    const int fd = ::dup(file.handle());
    AacFileEncoder encoder;
    // sampleRate zeros, one float per frame, make one second of a single channel.
    const std::vector<float> silence(AacFileEncoder::sampleRate, 0.0f);
    // Each step runs only if the one before it succeeded, so `step` ends up holding the first
    // error. The path is handed out only after finish() has succeeded.
    Result<void> step = encoder.open(fd);
    if (step) {
        step = encoder.write(silence.data(), static_cast<qint64>(silence.size()));
    }
    if (step) {
        step = encoder.finish();
    }
    if (!step) {
        *error = step.error().description;
        return {};
    }
    return file.fileName();
}

}  // namespace

PreferencesController::PreferencesController(Preferences& preferences, ProviderChoosing& provider,
                                             InMemoryAPIKeyProvider& openAIKeys, DeepgramKeyStore& deepgramKeys,
                                             Services services, QObject* parent)
    : PreferencesControlling(parent), m_preferences(preferences), m_provider(provider), m_openAIKeys(openAIKeys),
      m_deepgramKeys(deepgramKeys), m_services(std::move(services))
{
    // Choosing another provider also changes the key state, since serviceKeyState() looks at the
    // selected provider's store. setService() and followStoredChanges() rely on this connection
    // and do not emit serviceChanged themselves.
    connect(&m_provider, &ProviderChoosing::selectedProviderChanged, this, [this] {
        emit serviceChanged();
        emit keysChanged();
    });
    // Twenty readings a second. The timer only gets its interval here; setMeterActive() starts and
    // stops it.
    m_meterTimer.setInterval(50);
    connect(&m_meterTimer, &QTimer::timeout, this, [this] {
        // The audio callback writes this value and the timer fetches it, so the signal goes out
        // from this object's thread. An unchanged level emits nothing, which spares the page
        // needless updates.
        const double level = m_meterLevel->load();
        if (level != m_level) {
            m_level = level;
            emit inputLevelChanged();
        }
    });
    refreshKeyringState();
}

// Takes the keyring's state once and keeps it, so the getters need not ask again. The message is
// empty while the keyring is available.
void PreferencesController::refreshKeyringState()
{
    const Availability keyring = KeyringKeyStore::availability();
    m_keyringAvailable = keyring.available;
    m_keyringMessage = keyring.available ? QString() : KeyringKeyStore::unavailableError().description;
    emit keysChanged();
}

PreferencesController::~PreferencesController()
{
    // The capture service is shared and may outlive this object, so a running capture has to be
    // ended here.
    if (m_capturing && m_services.keyCapture) {
        m_services.keyCapture->stop();
    }
    // Closes the input while the members are still whole. This also emits a last
    // inputLevelChanged.
    setMeterActive(false);
}

QString PreferencesController::keyLabel() const
{
    return ConfigurationWindowController::keyLabel(keyName());
}

// ---- Push-to-talk key ----

void PreferencesController::startKeyCapture()
{
    // A second request during a capture is ignored, as is any request when no capture service was
    // given.
    if (m_capturing || !m_services.keyCapture) {
        return;
    }
    // The service holds this callback and could call it after the controller is gone; the QPointer
    // is null by then and the key is dropped.
    QPointer<PreferencesController> self(this);
    const Result<void> started = m_services.keyCapture->start([self](const QString& name) {
        if (self) {
            self->handleCapturedKey(name);
        }
    });
    // On failure m_capturing stays false and keyCaptureActiveChanged is not emitted, so listeners
    // are not told to pause for a capture that does not run.
    if (!started) {
        m_keyMessage =
            tr("No key can be read here (%1). Name the key with `vocalith config set push-to-talk-key NAME`, "
               "or bind it in the compositor (below, on the Setup page).")
                .arg(started.error().description);
        emit keyChanged();
        return;
    }
    // Set before the signals, so a slot that asks capturingKey() gets the new state.
    m_capturing = true;
    m_keyMessage = tr("Press the key you want to hold.");
    emit keyCaptureActiveChanged(true);
    emit keyChanged();
}

void PreferencesController::cancelKeyCapture()
{
    // Without a running capture nothing is touched, so a message left by an earlier failure stays
    // readable.
    if (!m_capturing) {
        return;
    }
    m_services.keyCapture->stop();
    m_capturing = false;
    m_keyMessage.clear();
    emit keyCaptureActiveChanged(false);
    emit keyChanged();
}

void PreferencesController::handleCapturedKey(const QString& name)
{
    // A key that arrives after the capture has ended must not be stored.
    if (!m_capturing) {
        return;
    }
    // A refused key keeps the capture going: the next press may be a good one.
    if (const std::optional<QString> reason = PushToTalkKey::fromName(name).refusalReason()) {
        m_keyMessage = *reason;
        emit keyChanged();
        return;
    }
    m_services.keyCapture->stop();
    m_capturing = false;
    // The capture is over whether or not the key can be stored. If storing fails, the message
    // gives the reason, the old key stays, and pushToTalkKeyChosen is not sent.
    const Result<void> stored = m_preferences.set(QStringLiteral("push-to-talk-key"), name);
    m_keyMessage = stored ? QString() : stored.error().description;
    // The end of the capture is announced before the new key, so a listener that paused meanwhile
    // is told to resume first and then told which key to use.
    emit keyCaptureActiveChanged(false);
    emit keyChanged();
    if (stored) {
        log().info(u"Push-to-talk key chosen: %1", {pub(name)});
        emit pushToTalkKeyChosen(name);
    }
}

void PreferencesController::setToggleStyle(bool toggle)
{
    // A failed write emits nothing and leaves the stored style as it was.
    if (m_preferences.set(QStringLiteral("push-to-talk-style"),
                          toggle ? QStringLiteral("toggle") : QStringLiteral("hold"))) {
        emit toggleStyleChanged();
    }
}

// ---- Service and keys ----

QString PreferencesController::service() const
{
    return rawValue(m_provider.selectedProvider());
}

void PreferencesController::setService(const QString& name)
{
    if (const std::optional<TranscriptionProvider> chosen = providerNamed(name)) {
        m_provider.select(*chosen);  // stores it and tells everyone
    }
}

QString PreferencesController::serviceKeyState() const
{
    const TranscriptionProvider provider = m_provider.selectedProvider();
    // The two stores are different classes; casting both to their common base gives the
    // conditional expression a single type.
    const InMemoryKeyStore& store = provider == TranscriptionProvider::deepgram
                                        ? static_cast<const InMemoryKeyStore&>(m_deepgramKeys)
                                        : static_cast<const InMemoryKeyStore&>(m_openAIKeys);
    using Source = InMemoryKeyStore::Source;
    // When the store has no source, -1 stands in for it. That matches no case, so control leaves
    // the switch and reaches the "No key" text below.
    switch (store.source().value_or(static_cast<Source>(-1))) {
    case Source::account:
        return tr("Using your account's key.");
    case Source::keyring:
        return tr("Using your own key from the keyring (%1).").arg(KeyringKeyStore::masked(store.key()));
    case Source::environment:
        // Names the variable the key came from, not the key itself.
        return tr("Using %1 from the environment.")
            .arg(provider == TranscriptionProvider::deepgram ? QStringLiteral("DEEPGRAM_API_KEY")
                                                             : QStringLiteral("OPENAI_API_KEY"));
    }
    return tr("No %1 key: sign in, or store your own key below.").arg(title(provider));
}

QString PreferencesController::openAIKeyHint() const
{
    // Looks at the keyring slot alone, so a key from the account or the environment is not shown
    // as the person's own stored key.
    return KeyringKeyStore::masked(m_openAIKeys.key(InMemoryKeyStore::Source::keyring));
}

QString PreferencesController::deepgramKeyHint() const
{
    return KeyringKeyStore::masked(m_deepgramKeys.key(InMemoryKeyStore::Source::keyring));
}

// Also emits keysChanged, which covers the key hints. Callers that change a store therefore do so
// first, and one signal refreshes both.
void PreferencesController::setKeyStatus(const QString& message, bool isError)
{
    m_keyStatus = message;
    m_keyStatusIsError = isError;
    emit keysChanged();
}

void PreferencesController::saveKey(const QString& service, const QString& key)
{
    const std::optional<TranscriptionProvider> provider = providerNamed(service);
    if (!provider) {
        return;
    }
    // The returned task is dropped on purpose-neutral terms: the coroutine runs at once up to its
    // first wait and then finishes from the event loop.
    saveKeyTask(static_cast<int>(*provider), key);
}

// Both parameters are taken by value, so the coroutine's frame holds its own copies; a reference
// could dangle once the caller has returned.
QCoro::Task<void> PreferencesController::saveKeyTask(int providerIndex, QString key)
{
    const auto provider = static_cast<TranscriptionProvider>(providerIndex);
    QPointer<PreferencesController> self(this);
    // From here on the checked value is used, not the raw input, so the keyring and the memory
    // store get the same text.
    const Result<QString> checked = KeyringKeyStore::checkKey(key);
    if (!checked) {
        setKeyStatus(checked.error().description, true);
        co_return;
    }
    setKeyStatus(tr("Storing the %1 key…").arg(title(provider)), false);
    const Result<void> written = co_await KeyringKeyStore::write(provider, checked.value());
    // The controller may have been destroyed during the wait. In that case no member may be
    // touched, even to report the result.
    if (!self) {
        co_return;
    }
    if (!written) {
        setKeyStatus(written.error().description, true);
        co_return;
    }
    // Memory follows only after the keyring has accepted the key, so a refused write leaves the
    // key in use unchanged.
    InMemoryKeyStore& store = provider == TranscriptionProvider::deepgram
                                  ? static_cast<InMemoryKeyStore&>(m_deepgramKeys)
                                  : static_cast<InMemoryKeyStore&>(m_openAIKeys);
    store.setKey(InMemoryKeyStore::Source::keyring, checked.value());
    setKeyStatus(tr("The %1 key is stored in the keyring.").arg(title(provider)), false);
    emit ownKeysChanged();
}

void PreferencesController::removeKey(const QString& service)
{
    if (const std::optional<TranscriptionProvider> provider = providerNamed(service)) {
        removeKeyTask(static_cast<int>(*provider));
    }
}

QCoro::Task<void> PreferencesController::removeKeyTask(int providerIndex)
{
    const auto provider = static_cast<TranscriptionProvider>(providerIndex);
    QPointer<PreferencesController> self(this);
    const Result<void> removed = co_await KeyringKeyStore::remove(provider);
    if (!self) {
        co_return;
    }
    // A failed removal leaves the key in memory as well, so the two do not drift apart.
    if (!removed) {
        setKeyStatus(removed.error().description, true);
        co_return;
    }
    InMemoryKeyStore& store = provider == TranscriptionProvider::deepgram
                                  ? static_cast<InMemoryKeyStore&>(m_deepgramKeys)
                                  : static_cast<InMemoryKeyStore&>(m_openAIKeys);
    // Only the keyring slot is emptied; keys from the account or the environment are left alone.
    store.setKey(InMemoryKeyStore::Source::keyring, QString());
    setKeyStatus(tr("The %1 key is removed from the keyring.").arg(title(provider)), false);
    emit ownKeysChanged();
}

QCoro::Task<void> PreferencesController::reloadOwnKeys(bool startKeyring)
{
    QPointer<PreferencesController> self(this);
    // Without a keyring the stores keep what they have, and no signal goes out.
    if (!KeyringKeyStore::availability(startKeyring).available) {
        co_return;
    }
    for (const TranscriptionProvider provider : allTranscriptionProviders) {
        const Result<QString> stored = co_await KeyringKeyStore::read(provider);
        if (!self) {
            co_return;
        }
        // One unreadable key does not stop the others: it is logged, its store keeps the old
        // value, and the loop goes on.
        if (!stored) {
            log().error(u"Own %1 key not read: %2", {pub(title(provider)), pub(stored.error().description)});
            continue;
        }
        InMemoryKeyStore& store = provider == TranscriptionProvider::deepgram
                                      ? static_cast<InMemoryKeyStore&>(m_deepgramKeys)
                                      : static_cast<InMemoryKeyStore&>(m_openAIKeys);
        store.setKey(InMemoryKeyStore::Source::keyring, stored.value());
    }
    // Sent once after the loop, even if a read failed or no key differs from before.
    emit keysChanged();
    emit ownKeysChanged();
}

void PreferencesController::reloadKeys()
{
    // The keyring's state is updated at once; the keys follow later, when the reads have finished.
    // This path lets the keyring be started, as that is the default of reloadOwnKeys().
    refreshKeyringState();
    reloadOwnKeys();
}

void PreferencesController::followStoredChanges(const QStringList& names)
{
    // Collected over the whole list, so that several changed settings lead to one
    // transcriptionSettingsChanged instead of one each.
    bool transcriptionSettings = false;
    bool providerSwitched = false;
    for (const QString& name : names) {
        if (name == QLatin1String("push-to-talk-key")) {
            emit keyChanged();
            emit pushToTalkKeyChosen(keyName());
        } else if (name == QLatin1String("push-to-talk-style")) {
            emit toggleStyleChanged();
        } else if (name == QLatin1String("service")) {
            // A switch builds the coordinator on every setting as it now is.
            providerSwitched = m_provider.selectedProvider() != m_preferences.provider();
            // The comparison has to come before this call, since afterwards the two providers
            // would be expected to match and the switch would go unnoticed.
            m_provider.select(m_preferences.provider());
        } else if (name == QLatin1String("openai-origin") || name == QLatin1String("transcription-model")) {
            emit serverChanged();
            transcriptionSettings = true;
        } else if (name == QLatin1String("language")) {
            emit languageChanged();
            transcriptionSettings = true;
        } else if (name == QLatin1String("vocabulary")) {
            emit vocabularyChanged();
            transcriptionSettings = true;
        } else if (name == QLatin1String("microphone")) {
            useMicrophone();
        } else if (name == QLatin1String("show-live-transcript")) {
            emit showLiveTranscriptChanged();
        } else if (name == QLatin1String("start-at-login")) {
            emit startAtLoginChanged();
        }
    }
    // With "language" alone the signal goes out. With "service" and "language" together, and a
    // provider that really differs, it is held back, because the switch already takes up the new
    // language.
    if (transcriptionSettings && !providerSwitched) {
        emit transcriptionSettingsChanged();
    }
}

// ---- Server ----

QString PreferencesController::origin() const
{
    const std::optional<QUrl> origin = m_preferences.openAIOrigin();
    return origin ? origin->toString() : QString();
}

// Emits serverChanged, which also covers testingServer(). Code that changes m_testingServer must
// do so before calling this.
void PreferencesController::setServerMessage(const QString& message, bool isError)
{
    m_serverMessage = message;
    m_serverMessageIsError = isError;
    emit serverChanged();
}

void PreferencesController::setServer(const QString& origin, const QString& model)
{
    // Both or neither: a refused origin keeps the model as it was too.
    if (!origin.trimmed().isEmpty()) {
        // Only the check happens here; a blank origin skips it and is stored as given.
        if (const Result<QUrl> parsed = Preferences::parseOrigin(origin); !parsed) {
            setServerMessage(parsed.error().description, true);
            return;
        }
    }
    Result<void> stored = m_preferences.set(QStringLiteral("transcription-model"), model);
    if (stored) {
        stored = m_preferences.set(QStringLiteral("openai-origin"), origin);
    }
    if (!stored) {
        setServerMessage(stored.error().description, true);
        return;
    }
    // A variable that is set but empty counts as not set, so the plain "Saved." is shown.
    setServerMessage(qEnvironmentVariableIsEmpty("VOCALITH_OPENAI_BASE_URL")
                         ? tr("Saved.")
                         : tr("Saved; VOCALITH_OPENAI_BASE_URL in the environment still decides the server."),
                     false);
    emit transcriptionSettingsChanged();
}

void PreferencesController::testServer()
{
    // One test at a time. The task sets the flag before its first wait, so a second click already
    // finds it set.
    if (m_testingServer) {
        return;
    }
    testServerTask();
}

QCoro::Task<void> PreferencesController::testServerTask()
{
    QPointer<PreferencesController> self(this);
    m_testingServer = true;
    setServerMessage(tr("Sending one second of silence…"), false);

    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        runtime = QDir::tempPath();
    }
    // Qt replaces the XXXXXX with characters that make the name unique and keeps the .m4a ending.
    // The object lives in the coroutine's frame, so the file stays in place during the upload and
    // is deleted when the task ends.
    QTemporaryFile file(runtime + QStringLiteral("/vocalith-test-XXXXXX.m4a"));
    QString problem;
    const QString path = writeSilence(file, &problem);
    if (path.isEmpty()) {
        m_testingServer = false;
        setServerMessage(tr("The test recording could not be made: %1").arg(problem), true);
        co_return;
    }
    AppConfig config;
    // The lambdas refer to the key provider and not to `this`. The provider must outlive the
    // controller, so they stay valid even if the controller goes away while the request runs.
    InMemoryAPIKeyProvider& keys = m_openAIKeys;
    config.keyProvider = [&keys] { return keys.currentAPIKey(); };
    config.keyForOrigin = [&keys](const QUrl& origin) { return keys.apiKeyFor(origin); };
    // The test uses the stored preferences, so edits on the page that were not saved have no part
    // in it. It goes through the OpenAI client whichever service is selected.
    m_preferences.applyTo(config);
    OpenAITranscriptionClient client(config, NetworkHTTPSession::shared());
    const Result<QString> answer = co_await client.transcribe(path);
    if (!self) {
        co_return;
    }
    m_testingServer = false;
    if (answer) {
        setServerMessage(tr("%1 answered with “%2”.").arg(config.openAIOrigin.toString(), answer.value()), false);
    } else if (answer.error().is(OpenAITranscriptionError::emptyTranscript)) {
        // An empty transcript is the natural answer to silence, so this error counts as success.
        setServerMessage(tr("%1 works: it heard nothing in the silence.").arg(config.openAIOrigin.toString()), false);
    } else {
        setServerMessage(answer.error().description, true);
    }
}

// ---- Language, microphone, login, vocabulary, HUD ----

void PreferencesController::setLanguage(const QString& language)
{
    // languageChanged goes out after a refusal too, so that the message is shown and the page can
    // read the stored language again. Only a stored change reaches the transcription settings.
    const Result<void> stored = m_preferences.set(QStringLiteral("language"), language);
    m_languageMessage = stored ? QString() : stored.error().description;
    emit languageChanged();
    if (stored) {
        emit transcriptionSettingsChanged();
    }
}

QVariantList PreferencesController::microphones() const
{
    QVariantList list;
    QString defaultName;
    // A pass of its own, because the first entry's label needs the default's description before
    // the sources are listed. A default described as "Built-in" gives "System default (Built-in)".
    for (const MicrophoneSource& source : m_microphones) {
        if (source.isDefault) {
            defaultName = source.description;
        }
    }
    list << QVariantMap{{QStringLiteral("name"), QString()},
                        {QStringLiteral("label"),
                         defaultName.isEmpty() ? tr("System default") : tr("System default (%1)").arg(defaultName)}};
    // An empty choice means the system default, which the first entry already covers. If "usb" is
    // chosen and only "builtin" is present, this stays false and "usb (not connected)" is added at
    // the end.
    bool chosenListed = m_preferences.microphone().isEmpty();
    for (const MicrophoneSource& source : m_microphones) {
        chosenListed = chosenListed || source.name == m_preferences.microphone();
        list << QVariantMap{{QStringLiteral("name"), source.name},
                            {QStringLiteral("label"),
                             source.isDefault ? tr("%1 (default)").arg(source.description) : source.description}};
    }
    // A chosen microphone that is unplugged stays the choice, and comes back into use with it.
    if (!chosenListed) {
        list << QVariantMap{{QStringLiteral("name"), m_preferences.microphone()},
                            {QStringLiteral("label"), tr("%1 (not connected)").arg(m_preferences.microphone())}};
    }
    return list;
}

void PreferencesController::refreshMicrophones()
{
    // Without a listing service the previous list stays, but the signal is still sent.
    if (m_services.listMicrophones) {
        m_microphones = m_services.listMicrophones();
    }
    emit microphonesChanged();
}

void PreferencesController::setMicrophone(const QString& name)
{
    if (m_preferences.set(QStringLiteral("microphone"), name)) {
        useMicrophone();
    }
}

void PreferencesController::useMicrophone()
{
    // Set before the meter is reopened below, so that the new input is opened with the new choice
    // in place.
    PulseAudioInput::setPreferredSource(m_preferences.microphone());
    emit microphonesChanged();
    // A running meter has to be closed first, since setMeterActive(true) returns early while an
    // input is open. If reopening fails, the meter stays off.
    if (m_meterInput) {
        setMeterActive(false);
        setMeterActive(true);
    }
}

void PreferencesController::setMeterActive(bool active)
{
    if (!active) {
        m_meterTimer.stop();
        if (m_meterInput) {
            m_meterInput->close();
            m_meterInput.reset();
        }
        // Cleared after the input is closed; the other way round, samples arriving in between
        // could put an old level back.
        m_meterLevel->store(0.0f);
        m_level = 0;
        emit inputLevelChanged();
        return;
    }
    if (m_meterInput) {
        return;
    }
    auto input = std::make_unique<PulseAudioInput>();
    PulseAudioInput::Options options;
    // Must agree with the channel count of 1 that the callback passes to computeLevel().
    options.channels = 1;
    options.streamName = QStringLiteral("Level meter");
    // The callback holds its own share of the atomic and does not touch `this`, so the value it
    // writes to exists for as long as the callback does.
    std::shared_ptr<std::atomic<float>> level = m_meterLevel;
    const Result<AudioInputFormat> opened = input->open(
        options, [level](const float* samples, qint64 frames) { level->store(computeLevel(samples, frames, 1)); });
    // m_meterInput is still null here, so a later call can try again.
    if (!opened) {
        log().info(u"Level meter not started: %1", {pub(opened.error().description)});
        return;
    }
    m_meterInput = std::move(input);
    m_meterTimer.start();
}

void PreferencesController::setStartAtLogin(bool enabled)
{
    const Result<void> stored =
        m_preferences.set(QStringLiteral("start-at-login"), enabled ? QStringLiteral("true") : QStringLiteral("false"));
    if (!stored) {
        log().error(u"Start at login not changed: %1", {pub(stored.error().description)});
    }
    // Sent after a failure too, so a switch already flipped on the page can return to the stored
    // state.
    emit startAtLoginChanged();
}

void PreferencesController::setVocabulary(const QString& terms)
{
    // As with the language: a refusal updates the message and the field, and
    // transcriptionSettingsChanged is kept for terms that were stored.
    const Result<void> stored = m_preferences.set(QStringLiteral("vocabulary"), terms);
    m_vocabularyMessage = stored ? QString() : stored.error().description;
    emit vocabularyChanged();
    if (stored) {
        emit transcriptionSettingsChanged();
    }
}

void PreferencesController::setShowLiveTranscript(bool show)
{
    if (m_preferences.set(QStringLiteral("show-live-transcript"),
                          show ? QStringLiteral("true") : QStringLiteral("false"))) {
        emit showLiveTranscriptChanged();
    }
}

}  // namespace vocalith
