/*
 * Builds the account, permission, dictation and preference parts from one set of dependencies and
 * connects them. The constructor resolves the configuration, installs a first coordinator and
 * gives the key monitor its handler; startIfNeeded then starts the monitor and queues the session
 * restore. A new provider or changed transcription settings go through switchProvider, which
 * retires the coordinator in use and installs another. Changes in the preferences file wait behind
 * a flag while a dictation or key capture runs. Work that may finish after the controller is gone
 * holds a QPointer and checks it before touching the object.
 */
#include "app/MenuBarController.h"

#include "account/DeepgramKeyStore.h"
#include "account/DeviceIdentityStore.h"
#include "account/InMemoryAPIKeyProvider.h"
#include "app/ProductionServices.h"
#include "app/cli/PreferenceChecks.h"
#include "audio/PulseAudioInput.h"
#include "core/SystemLog.h"
#include "core/ThreadHop.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/TypingPlanner.h"

#include "core/FileTranscriptionLogStore.h"
#include "core/TranscriptionHistory.h"
#include "speech/NetworkHTTPSession.h"
#include "speech/OpenAITranscriptionClient.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace vocalith {

namespace {

const SystemLog& log()
{
    // Made on first use. C++ initialises a local static once even when threads race for it, which
    // matters because typeText logs from a pool thread.
    static const SystemLog instance(QStringLiteral("MenuBarController"));
    return instance;
}

}  // namespace

// The order follows the references: preferences before the configuration, account before
// permissions, both before the dictation. Those parts also read deps, so the editor, inserter,
// clipboard and selection detector are moved out of it after they are built.
MenuBarController::MenuBarController(Dependencies deps, QObject* parent)
    : MenuBarControlling(parent), m_autostart(cli::vocalithAutostartEntry())
{
    // Comes first because the services copied below are used without null checks.
    fillProductionDependencies(deps);

    m_inMemoryKeyProvider = deps.inMemoryKeyProvider;
    m_deepgramKeyStore = deps.deepgramKeyStore;
    QSettings* appDefaults = deps.appDefaults;
    // A QSettings passed in stays the caller's. One made here is held by m_ownedDefaults, declared
    // ahead of the parts that refer to it and so destroyed after them.
    if (!appDefaults) {
        m_ownedDefaults = std::make_unique<QSettings>(preferencesFilePath(), QSettings::IniFormat);
        appDefaults = m_ownedDefaults.get();
    }
    m_permissionService = deps.permissionService;
    m_notifier = deps.notifier;
    m_fnMonitor = deps.fnMonitor;
    m_audioCapture = deps.audioCapture;
    m_coordinatorFactory = std::move(deps.coordinatorFactory);
    m_providerServices = std::move(deps.providerServices);
    m_freshServices = std::move(deps.freshServices);

    // Preferences gets a pointer to m_autostart, which is declared earlier and therefore outlives
    // it. loadConfig needs m_preferences, so this precedes the configuration.
    m_preferences = std::make_unique<Preferences>(*appDefaults, cli::pushToTalkKeyCheck(), &m_autostart);
    // The value is left out, as on a reread: a hand-edited one may hold anything.
    for (const QString& name : m_preferences->refusedAtStart()) {
        log().error(u"The preferences file's %1 does not pass its check; the default is in use", {pub(name)});
    }
    m_provider = std::make_unique<ProviderChoice>(*appDefaults);
    const TranscriptionProvider provider = m_provider->selectedProvider();
    // A configuration passed in is used as it is, without the stored preferences applied, and
    // serves this first coordinator alone: switchProvider loads its own.
    const AppConfig config = deps.config ? *deps.config : loadConfig(provider);
    m_account = std::make_unique<AccountSession>(deps, config, *m_provider);
    m_permissions = std::make_unique<PermissionController>(deps, *appDefaults, *m_account);
    m_dictation = std::make_unique<DictationPresenter>(deps, *m_account, *m_permissions);
    // Vocalith.MaximumRecordingMinutes: how long one recording may run (1 to 120, default 10).
    bool validLimit = false;
    const int limitMinutes = appDefaults->value(QStringLiteral("Vocalith.MaximumRecordingMinutes")).toInt(&validLimit);
    // A missing or non-numeric value leaves validLimit false. Values out of range are ignored, not
    // clamped: 120 is taken, while 0 and 121 leave the presenter's own limit standing.
    if (validLimit && limitMinutes >= 1 && limitMinutes <= 120) {
        m_dictation->setRecordingLimit(std::chrono::minutes(limitMinutes), std::chrono::seconds(30));
    }
    m_dictation->usePreferences(m_preferences.get());
    m_configuration = std::make_unique<ConfigurationWindowState>(*this, *m_account, *m_permissions,
                                                                 std::move(deps.configurationPresenter));

    DictationCoordinator::Parameters parameters;
    parameters.textEditor = std::move(deps.textEditor);
    // With no editor passed in, m_freshServices fills the parameters. What it puts in for the
    // inserter, clipboard and detector is overwritten below by those from deps, so this must run
    // before them.
    if (!parameters.textEditor) {
        parameters.config = config;
        m_freshServices(parameters);  // the editor is built on the resolved configuration
    }
    // Copied before the moves below leave the originals null. Typing a transcript again keeps
    // using these two, also after switchProvider has given the coordinator new ones.
    m_textInserter = deps.textInserter;
    m_clipboard = deps.clipboard;
    parameters.textInserter = std::move(deps.textInserter);
    parameters.clipboard = std::move(deps.clipboard);
    parameters.selectionDetector = std::move(deps.selectionDetector);
    installCoordinator(provider, config, std::move(parameters));
    // Connected after the first coordinator is in place, since switchProvider starts from one it
    // can retire.
    connect(m_provider.get(), &ProviderChoice::selectedProviderChanged, this, &MenuBarController::switchProvider);

    const DesktopPlatform desktop(SessionDescription::fromEnvironment());
    PreferencesController::Services preferenceServices;
    preferenceServices.keyCapture = desktop.keyCapture().service;
    // The platform object is captured by value because the list is asked for long after this
    // constructor has returned.
    preferenceServices.listMicrophones = [desktop] { return desktop.microphones(); };
    m_preferencesController = std::make_unique<PreferencesController>(
        *m_preferences, *m_provider, *m_inMemoryKeyProvider, *m_deepgramKeyStore, std::move(preferenceServices));
    followPreferences();
    // Watches both files behind the preferences: the settings file and the autostart entry.
    m_preferencesWatcher =
        std::make_unique<PreferencesFileWatcher>(QStringList{appDefaults->fileName(), m_autostart.path()});
    connect(m_preferencesWatcher.get(), &PreferencesFileWatcher::changed, this,
            &MenuBarController::followPreferencesFile);

    // The handler holds a QPointer and a shared flag instead of this, so an event posted just
    // before destruction finds a null pointer and does nothing. The flag is loaded when the posted
    // call runs, so a style changed in between already counts.
    QPointer<DictationPresenter> dictation(m_dictation.get());
    m_fnMonitor->setOnEvent([dictation, toggleStyle = m_toggleStyle](FnKeyEvent event) {
        // Key monitors may call from their own thread; the handling always runs on the main one.
        static_cast<HopContext*>(mainThreadContext())->post([dictation, event, toggleStyle] {
            if (!dictation) {
                return;
            }
            if (!toggleStyle->load()) {
                dictation->handleFnEvent(event);
            } else if (event == FnKeyEvent::pressed) {
                // Toggle: one press starts, the next stops; releases mean nothing.
                dictation->toggleKey();
            }
        });
    });

    if (deps.autoStart) {
        // Queued, so startup begins from the event loop after the creator has finished its own
        // set-up, and is dropped if the controller is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { startIfNeeded(); }, Qt::QueuedConnection);
    }
}

MenuBarController::~MenuBarController()
{
    // The monitor may outlive us (it is shared); it must not call into a destroyed controller.
    m_fnMonitor->setOnEvent({});
}

AppConfig MenuBarController::loadConfig(TranscriptionProvider provider) const
{
    // Read afresh on each call, with the preferences applied last so that what they set replaces
    // the loaded values.
    AppConfig config = AppConfig::load(*m_inMemoryKeyProvider, provider, *m_deepgramKeyStore);
    m_preferences->applyTo(config);
    return config;
}

void MenuBarController::installCoordinator(TranscriptionProvider provider, const AppConfig& config,
                                           DictationCoordinator::Parameters parameters)
{
    CoordinatorAssembly assembly{provider, std::move(parameters)};
    // A reference into the assembly, so what is set through it travels along when the assembly is
    // moved into the factory.
    DictationCoordinator::Parameters& p = assembly.parameters;
    p.config = config;
    p.audioCapture = m_audioCapture;
    // Emptied so that a streaming part can come from the provider's own services and from nowhere
    // else.
    p.streamingAudioCapture.reset();
    p.streamingClient.reset();
    p.permissionService = m_permissionService;
    p.notifier = m_notifier;
    // Captures the store itself, not the controller, so the callback stays valid for as long as
    // the coordinator holds it. The result tells the caller whether the recording was really kept.
    p.keepFailedRecording = [store = m_failedRecordings](const QString& path) {
        const Result<QString> kept = store->keep(path);
        if (!kept) {
            log().error(u"The failed recording could not be kept: %1", {pub(kept.error().description)});
        }
        return kept.ok();
    };
    // Runs after the shared services are set, so the provider's parts can replace them, and before
    // the capture is read back below.
    m_providerServices(assembly);
    std::shared_ptr<StreamingAudioCapturing> streamingCapture;
    if (provider == TranscriptionProvider::deepgram) {
        streamingCapture = p.streamingAudioCapture;
        // Without a streaming capture, the ordinary one set above stays in use. For other
        // providers streamingCapture stays null and the dictation is given none.
        if (streamingCapture) {
            // One streaming capture is both the coordinator's capture and its live source.
            p.audioCapture = streamingCapture;
        }
    }
    // Must precede the factory call, which consumes the parameters.
    m_dictation->relayCallbacks(p);
    m_dictation->useCoordinator(m_coordinatorFactory(std::move(assembly)), std::move(streamingCapture));
}

void MenuBarController::switchProvider()
{
    // The replacement's configuration and services are ready before the old coordinator is
    // retired. This also runs when just the transcription settings change, with the provider the
    // same.
    const TranscriptionProvider provider = m_provider->selectedProvider();
    const AppConfig config = loadConfig(provider);
    DictationCoordinator::Parameters fresh;
    fresh.config = config;
    m_freshServices(fresh);
    m_dictation->retireCoordinator();
    installCoordinator(provider, config, std::move(fresh));
    m_account->syncAPIKeyStatus();
}

// ---- Preferences ----

void MenuBarController::followPreferences()
{
    PreferencesController& preferences = *m_preferencesController;
    // The signals below report later changes only, so the values in force now are taken over by
    // hand.
    m_toggleStyle->store(preferences.toggleStyle());
    PulseAudioInput::setPreferredSource(m_preferences->microphone());
    connect(&preferences, &PreferencesController::toggleStyleChanged, this,
            [this] { m_toggleStyle->store(m_preferencesController->toggleStyle()); });
    connect(&preferences, &PreferencesController::pushToTalkKeyChosen, this, &MenuBarController::watchKey);
    connect(&preferences, &PreferencesController::keyCaptureActiveChanged, this, [this](bool capturing) {
        // The key being chosen must not start a dictation meanwhile.
        if (capturing) {
            m_fnMonitor->stop();
            return;
        }
        // Before startIfNeeded has run the monitor is left alone, as startup will start it.
        if (m_started) {
            (void)m_fnMonitor->start();
        }
        if (m_preferencesFileChanged) {
            followPreferencesFile();
        }
    });
    connect(m_dictation.get(), &DictationPresenter::dictationStateChanged, this, [this] {
        // Runs at every state change while a file change is pending. followPreferencesFile decides
        // itself whether the dictation is over, and otherwise leaves the flag set for the next
        // change.
        if (m_preferencesFileChanged) {
            followPreferencesFile();
        }
    });
    // A coordinator gets its configuration when it is built, so changed settings need a new one.
    connect(&preferences, &PreferencesController::transcriptionSettingsChanged, this,
            &MenuBarController::switchProvider);
    connect(&preferences, &PreferencesController::ownKeysChanged, this, [this] { m_account->syncAPIKeyStatus(); });
}

void MenuBarController::followPreferencesFile()
{
    // A new key would end the dictation under way and a new coordinator drop its recording; the
    // page cannot be used meanwhile, the file can.
    const DictationState& state = m_dictation->currentDictationState();
    // The error state counts as finished; otherwise a failed dictation would hold back the file's
    // changes until the state next became idle.
    const bool dictating = !state.is(DictationState::Kind::idle) && !state.is(DictationState::Kind::error);
    if (dictating || m_preferencesController->capturingKey()) {
        // exchange returns the old flag, so the message is logged once per wait: three file
        // changes during one dictation give one line and a single reread afterwards.
        if (!std::exchange(m_preferencesFileChanged, true)) {
            log().info(u"The preferences file changed; the changes are taken up after the dictation or key capture");
        }
        return;
    }
    // Cleared before the changes are applied, so a dictation state change they cause finds nothing
    // pending and does not start a second reread.
    m_preferencesFileChanged = false;
    const Preferences::Reread reread = m_preferences->reread();
    if (reread.unreadable) {
        log().error(u"The preferences file cannot be read as settings; the values in use stay");
    }
    // The value is left out: a hand-edited one may hold anything, a key pasted in the wrong place too.
    for (const QString& name : reread.refused) {
        log().error(u"The preferences file's %1 does not pass its check; the value in use stays", {pub(name)});
    }
    if (!reread.changed.isEmpty()) {
        log().info(u"Preferences changed in the file: %1", {pub(reread.changed.join(QStringLiteral(", ")))});
    }
    m_preferencesController->followStoredChanges(reread.changed);
}

void MenuBarController::watchKey(const QString& keyName)
{
    const Result<void> started = m_fnMonitor->watchKey(keyName);
    if (started) {
        // Clears an error left by an earlier key. A failure here is shown as the monitor's error
        // but, unlike at startup, does not put the dictation in its error state.
        m_permissions->setMonitorError(std::nullopt);
        return;
    }
    const QString message = started.error().description;
    log().error(u"Key monitor could not start on the new key: %1", {pub(message)});
    m_permissions->setMonitorError(message);
}

// ---- Startup and quitting ----

void MenuBarController::startIfNeeded()
{
    if (m_started) {
        return;
    }
    // Set before anything can fail and never reset, so a second call does not retry a failed
    // monitor. The key capture handler also reads it to decide whether to restart the monitor.
    m_started = true;

    // The restore runs after this method returns.
    QMetaObject::invokeMethod(
        this, [this] { startupTask(); }, Qt::QueuedConnection);

    m_permissions->refreshPermissions();
    m_configuration->showConfiguration();

    // The monitor reads the key from the file itself, where a refused one may still stand.
    const Result<void> started = m_preferences->refusedAtStart().contains(QStringLiteral("push-to-talk-key"))
                                     ? m_fnMonitor->watchKey(m_preferences->pushToTalkKeyName())
                                     : m_fnMonitor->start();
    if (started) {
        m_permissions->setMonitorError(std::nullopt);
        return;
    }
    const QString message = started.error().description;
    log().error(u"Key monitor could not start: %1", {pub(message)});
    m_permissions->setMonitorError(message);
    m_dictation->present(DictationState::error(message));
    m_notifier->notify(tr("Vocalith Error"), message);
}

QCoro::Task<void> MenuBarController::startupTask()
{
    QPointer<MenuBarController> self(this);
    // A copy held by the coroutine keeps the notifier alive while it is suspended, even if the
    // controller goes.
    auto notifier = m_notifier;
    co_await notifier->requestAuthorization();
    if (!self) {
        co_return;
    }
    // The keyring may ask to be unlocked first: the session does not wait for it.
    m_preferencesController->reloadOwnKeys(false);
    // Nothing of the controller is touched after this wait, so no further check is needed.
    co_await m_account->restoreSessionOnLaunch();
}

// ---- History ----

QStringList MenuBarController::recentTranscripts() const
{
    QStringList texts;
    for (const TranscriptRecord& record :
         vocalith::recentTranscripts(FileTranscriptionLogStore::defaultLogPath(), 10)) {
        texts << record.transcript;
    }
    return texts;
}

void MenuBarController::copyTranscript(const QString& text)
{
    // The log keeps the text as the service sent it; the clipboard gets it as typing would.
    m_clipboard->write(typableText(text));
}

void MenuBarController::typeLastTranscript()
{
    const QStringList recent = recentTranscripts();
    // Takes the first entry as the latest, so it relies on the list being newest first. An empty
    // log types nothing.
    if (!recent.isEmpty()) {
        typeText(recent.first());
    }
}

bool MenuBarController::hasRecordingToRetry() const
{
    return m_failedRecordings->latest().has_value();
}

void MenuBarController::retryLastRecording()
{
    const std::optional<QString> latest = m_failedRecordings->latest();
    // One retry at a time, or a second request would send and type the same recording twice. The
    // task runs on after its returned handle is dropped.
    if (latest && !m_retrying) {
        retryTask(*latest);
    }
}

// The kept recording goes to OpenAI's transcription (it takes the recorder's M4A and the
// streaming capture's WAV alike); a success is logged and typed like a dictation, and the
// recording deleted; a failure keeps it for another try.
QCoro::Task<void> MenuBarController::retryTask(QString path)
{
    // The path is taken by value because the caller's string is gone once this coroutine first
    // suspends. The client lives in the coroutine's frame and so lasts through the request.
    QPointer<MenuBarController> self(this);
    m_retrying = true;
    const AppConfig config = loadConfig(TranscriptionProvider::openAI);
    OpenAITranscriptionClient client(config, NetworkHTTPSession::shared());
    const Result<QString> transcript = co_await client.transcribe(path);
    if (!self) {
        co_return;
    }
    // Reset before the result is looked at, so another retry is possible after success and failure
    // alike.
    m_retrying = false;
    if (!transcript) {
        log().error(u"Retrying the kept recording failed: %1", {pub(transcript.error().description)});
        m_notifier->notify(tr("Vocalith Error"),
                           tr("%1 The recording is still kept.").arg(transcript.error().description));
        co_return;
    }
    // Logged before the recording is deleted, so an exit between the two leaves the recording in
    // place.
    FileTranscriptionLogStore(FileTranscriptionLogStore::defaultLogPath()).persistSuccess(transcript.value(), 0);
    m_failedRecordings->remove(path);
    typeText(transcript.value());
}

void MenuBarController::typeText(const QString& text)
{
    // Typing waits for the focused application: off the main thread, like a dictation's.
    QPointer<MenuBarController> self(this);
    // The worker shares ownership of the inserter and may outlast the controller. It carries self
    // along but leaves it untouched until back on the main thread, where the object could be
    // destroyed.
    auto inserter = m_textInserter;
    (void)QtConcurrent::run([self, inserter, text] {
        const Result<void> typed = inserter->insert(text);
        if (typed) {
            return;
        }
        log().error(u"Typing a transcript again failed: %1", {pub(typed.error().description)});
        // What was not typed, as it would have been typed.
        const QString rest = inserter->clipboardText(text);
        // The clipboard and the notices belong to the main thread.
        static_cast<HopContext*>(mainThreadContext())->post([self, rest] {
            if (self) {
                self->m_clipboard->write(rest);
                self->m_notifier->notify(tr("Vocalith"),
                                         tr("The transcript could not be typed; it is on the clipboard."));
            }
        });
    });
}

void MenuBarController::quitApp()
{
    m_dictation->dismiss();
    // The monitor stops before the recording is ended, so no further key press can begin another
    // one on the way out.
    m_fnMonitor->stop();
    m_dictation->endRecordingBeforeQuit();
    QCoreApplication::quit();
}

}  // namespace vocalith
