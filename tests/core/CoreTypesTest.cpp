/*
 * Checks the small value types and helpers that the rest of the program builds on, each against
 * literal expected results. The config test changes keys after the configs are built, so it
 * depends on them asking their provider again at every check. The log tests go from the rendering
 * of one message to where the finished line ends up, a sink function or standard error. Three
 * pieces of process-wide state are touched along the way, the log sink, the standard error
 * descriptor and XDG_STATE_HOME, and each is put back before its test ends.
 */
#include "core/AppConfig.h"
#include "core/CredentialInterfaces.h"
#include "core/DictationError.h"
#include "core/DictationState.h"
#include "core/SystemLog.h"
#include "core/TranscriptionProvider.h"
#include "core/XdgBaseDirectory.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace vocalith;

namespace {

// Serves both key interfaces from two fields that a test can change at any time. The URL arguments
// are ignored, so a key does not depend on the endpoint.
struct Keys : APIKeyProviding, DeepgramKeyProviding {
    QString openAI;
    QString deepgram;
    QString currentAPIKey() const override { return openAI; }
    QString currentDeepgramKey() const override { return deepgram; }
    QString apiKeyFor(const QUrl&) const override { return openAI; }
    QString deepgramKeyFor(const QUrl&) const override { return deepgram; }
};

}  // namespace

TEST(AppConfig, KeyChecksTrimAndFollowTheActiveProvider)
{
    Keys keys;
    const AppConfig openAI = AppConfig::load(keys, TranscriptionProvider::openAI, keys);
    const AppConfig deepgram = AppConfig::load(keys, TranscriptionProvider::deepgram, keys);
    // The config was built before these values are set. Text made up of whitespace alone has to
    // count as no key.
    for (const char* blank : {"", " ", " \t\n "}) {
        keys.openAI = QString::fromLatin1(blank);
        EXPECT_FALSE(openAI.hasAPIKey()) << blank;
    }
    keys.openAI = QStringLiteral("  k  ");
    EXPECT_TRUE(openAI.hasAPIKey());
    // Trimming belongs to the check alone: the stored key comes back with its spaces.
    EXPECT_EQ(openAI.keyProvider(), QStringLiteral("  k  "));
    EXPECT_TRUE(openAI.hasActiveProviderKey());
    EXPECT_FALSE(deepgram.hasActiveProviderKey());  // key stored after the record was built is seen
    // Swapping which key is present must flip both answers, which shows that neither config
    // accepts the other provider's key.
    keys.deepgram = QStringLiteral("d");
    keys.openAI.clear();
    EXPECT_TRUE(deepgram.hasActiveProviderKey());
    EXPECT_FALSE(openAI.hasActiveProviderKey());
    EXPECT_EQ(openAI.model, QStringLiteral("gpt-4o-mini-transcribe"));
    EXPECT_EQ(openAI.language, QStringLiteral("en"));
}

TEST(TranscriptionProvider, ParsesOnlyExactRawTexts)
{
    EXPECT_EQ(transcriptionProviderFromRaw(QStringLiteral("openai")), TranscriptionProvider::openAI);
    EXPECT_EQ(transcriptionProviderFromRaw(QStringLiteral("deepgram")), TranscriptionProvider::deepgram);
    // Matching is case-sensitive, and a null string gives an empty result instead of a default
    // provider.
    EXPECT_FALSE(transcriptionProviderFromRaw(QStringLiteral("OpenAI")));
    EXPECT_FALSE(transcriptionProviderFromRaw(QString()));
}

TEST(DictationError, Descriptions)
{
    EXPECT_EQ(makeDictationError(DictationError::missingAPIKey).description,
              QStringLiteral("OPENAI_API_KEY is missing."));
    EXPECT_EQ(makeDictationError(DictationError::permissionDenied, QStringLiteral("Microphone access is required."))
                  .description,
              QStringLiteral("Permission denied: Microphone access is required."));
    EXPECT_TRUE(makeDictationError(DictationError::apiFailure, QStringLiteral("x")).is(DictationError::apiFailure));
}

TEST(DictationError, OtherFailuresShowAsTheFailureOfTheirCategory)
{
    const struct {
        const char* domain;
        ErrorCategory category;
        DictationError shown;
    } cases[] = {
        {"AudioCaptureError", ErrorCategory::audio, DictationError::audioFailure},
        {"TextInsertionServiceError", ErrorCategory::insertion, DictationError::insertionFailure},
        {"FnKeyMonitorError", ErrorCategory::keyMonitor, DictationError::apiFailure},
        {"OpenAITranscriptionError", ErrorCategory::speech, DictationError::apiFailure},
        {"BackendAuthError", ErrorCategory::account, DictationError::apiFailure},
        {"GenericError", ErrorCategory::system, DictationError::apiFailure},
    };
    // The expected error is built from the mapped case and the description alone. For example, an
    // audio failure reading "it broke" becomes audioFailure with that same text, while the key
    // monitor's becomes apiFailure.
    for (const auto& c : cases) {
        const Error failure{QString::fromLatin1(c.domain), c.category, 2,
                            QStringLiteral("it broke"),    500,        QStringLiteral("{\"error\":1}")};
        EXPECT_EQ(asDictationError(failure), makeDictationError(c.shown, QStringLiteral("it broke"))) << c.domain;
    }
    const Error denied = makeDictationError(DictationError::permissionDenied, QStringLiteral("Microphone off."));
    // An error that is already a dictation error passes through unchanged, so its text does not
    // gain a second prefix.
    EXPECT_EQ(asDictationError(denied), denied);
}

TEST(DictationState, RecordingStatesCompareStartTimes)
{
    const QDateTime t = QDateTime::currentDateTimeUtc();
    // One millisecond is enough to tell two recordings of the same mode apart.
    EXPECT_NE(DictationState::recording(t, RecordingSessionMode::dictation),
              DictationState::recording(t.addMSecs(1), RecordingSessionMode::dictation));
    EXPECT_EQ(DictationState::error(QStringLiteral("a")), DictationState::error(QStringLiteral("a")));
}

TEST(SystemLog, PlaceholdersHideWhatIsNotPublic)
{
    // The first value is itself the text "%2". It must come out literally: replacing placeholders
    // one after another would expand it again and put the private value's marker in its place.
    const QString line =
        SystemLog::render(u"a=%1 b=%2 c=%3 d=%4", {pub(QStringLiteral("%2")), priv(QStringLiteral("secret")),
                                                   masked(QStringLiteral("body")), pub(1.5)});
    // The hash inside the mask is not pinned down, so the line is compared from both ends around
    // it.
    EXPECT_TRUE(line.startsWith(QStringLiteral("a=%2 b=<private> c=<mask.hash: '")));
    EXPECT_TRUE(line.endsWith(QStringLiteral("'> d=1.5"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("secret")));
    EXPECT_FALSE(line.contains(QStringLiteral("body")));
}

namespace {

using LogLine = std::tuple<SystemLog::Level, QString, QString>;
// Lives at namespace level because the sink is a plain function, which cannot capture a local
// vector.
std::vector<LogLine> sunkLines;

void sinkLine(SystemLog::Level level, const QString& category, const QString& message)
{
    sunkLines.emplace_back(level, category, message);
}

// What `write` sends to standard error while it runs.
template <typename Write> QByteArray standardErrorOf(Write write)
{
    // Text buffered earlier must leave before the descriptor is switched, or it would land in the
    // capture.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    std::FILE* capture = std::tmpfile();
    ::dup2(::fileno(capture), STDERR_FILENO);
    write();
    // Flushed again while the capture is still in place, so that nothing from `write` reaches the
    // restored standard error.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QFile file;
    file.open(capture, QIODevice::ReadOnly);
    // Writing left the file offset at the end, so reading has to start over from the beginning.
    file.seek(0);
    const QByteArray text = file.readAll();
    file.close();
    // QFile does not close a FILE* it was handed, so this is what closes the temporary file, which
    // also removes it.
    std::fclose(capture);
    return text;
}

}  // namespace

TEST(SystemLog, AnInstalledSinkTakesTheLinesStandardErrorWouldGet)
{
    const SystemLog log(QStringLiteral("Sink"));
    sunkLines.clear();
    const QByteArray whileInstalled = standardErrorOf([&] {
        SystemLog::setSink(&sinkLine);
        log.error(u"failed key=%1", {priv(QStringLiteral("sk-1"))});
        log.info(u"done");
        // Null removes the sink, and later lines go to standard error again, as the last checks
        // confirm.
        SystemLog::setSink(nullptr);
    });
    EXPECT_EQ(whileInstalled, QByteArray());
    // The sink gets the level and category separately and the message already rendered, with the
    // private value replaced.
    EXPECT_EQ(sunkLines, (std::vector<LogLine>{
                             {SystemLog::Level::Error, QStringLiteral("Sink"), QStringLiteral("failed key=<private>")},
                             {SystemLog::Level::Info, QStringLiteral("Sink"), QStringLiteral("done")},
                         }));
    EXPECT_EQ(standardErrorOf([&] { log.error(u"again %1", {pub(2)}); }), QByteArray("ERROR Sink: again 2\n"));
    EXPECT_EQ(sunkLines.size(), 2u);
}

// A relative path in an XDG variable is invalid and ignored, as is an empty one.
TEST(XdgBaseDirectory, TakesOnlyAnAbsolutePath)
{
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    // Asked separately because the saved bytes are empty both for an unset variable and for one
    // set to nothing.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    const QString fallback = QDir::homePath() + QStringLiteral("/.local/state");
    const struct {
        const char* value;  // nullptr: unset
        QString expected;
    } cases[] = {
        {nullptr, fallback},
        {"", fallback},
        {"state", fallback},
        {"./state", fallback},
        {"~/state", fallback},
        {"/var/tmp/state/", QStringLiteral("/var/tmp/state")},
        {"/var/tmp/../tmp/state", QStringLiteral("/var/tmp/state")},
    };
    // A tilde is not expanded, so "~/state" counts as relative. Absolute paths come back
    // normalised: "/var/tmp/../tmp/state" gives "/var/tmp/state", and a trailing slash is dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            qputenv("XDG_STATE_HOME", c.value);
        } else {
            qunsetenv("XDG_STATE_HOME");
        }
        EXPECT_EQ(xdgBaseDirectory("XDG_STATE_HOME", ".local/state"), c.expected);
    }
    if (wasSet) {
        qputenv("XDG_STATE_HOME", saved);
    } else {
        qunsetenv("XDG_STATE_HOME");
    }
}
