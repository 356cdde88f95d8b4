#include "core/AppConfig.h"
#include "core/CredentialInterfaces.h"
#include "core/DictationError.h"
#include "core/DictationState.h"
#include "core/SystemLog.h"
#include "core/TranscriptionProvider.h"

#include <gtest/gtest.h>

using namespace vocalith;

namespace {

struct Keys : APIKeyProviding, DeepgramKeyProviding {
    QString openAI;
    QString deepgram;
    QString currentAPIKey() const override { return openAI; }
    QString currentDeepgramKey() const override { return deepgram; }
};

}  // namespace

TEST(AppConfig, KeyChecksTrimAndFollowTheActiveProvider)
{
    Keys keys;
    const AppConfig openAI = AppConfig::load(keys, TranscriptionProvider::openAI, keys);
    const AppConfig deepgram = AppConfig::load(keys, TranscriptionProvider::deepgram, keys);
    for (const char* blank : {"", " ", " \t\n "}) {
        keys.openAI = QString::fromLatin1(blank);
        EXPECT_FALSE(openAI.hasAPIKey()) << blank;
    }
    keys.openAI = QStringLiteral("  k  ");
    EXPECT_TRUE(openAI.hasAPIKey());
    EXPECT_EQ(openAI.keyProvider(), QStringLiteral("  k  "));
    EXPECT_TRUE(openAI.hasActiveProviderKey());
    EXPECT_FALSE(deepgram.hasActiveProviderKey());  // key stored after the record was built is seen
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
    for (const auto& c : cases) {
        const Error failure{QString::fromLatin1(c.domain), c.category, 2,
                            QStringLiteral("it broke"),    500,        QStringLiteral("{\"error\":1}")};
        EXPECT_EQ(asDictationError(failure), makeDictationError(c.shown, QStringLiteral("it broke"))) << c.domain;
    }
    const Error denied = makeDictationError(DictationError::permissionDenied, QStringLiteral("Microphone off."));
    EXPECT_EQ(asDictationError(denied), denied);
}

TEST(DictationState, RecordingStatesCompareStartTimes)
{
    const QDateTime t = QDateTime::currentDateTimeUtc();
    EXPECT_NE(DictationState::recording(t, RecordingSessionMode::dictation),
              DictationState::recording(t.addMSecs(1), RecordingSessionMode::dictation));
    EXPECT_EQ(DictationState::error(QStringLiteral("a")), DictationState::error(QStringLiteral("a")));
}

TEST(SystemLog, PlaceholdersHideWhatIsNotPublic)
{
    const QString line =
        SystemLog::render(u"a=%1 b=%2 c=%3 d=%4", {pub(QStringLiteral("%2")), priv(QStringLiteral("secret")),
                                                   masked(QStringLiteral("body")), pub(1.5)});
    EXPECT_TRUE(line.startsWith(QStringLiteral("a=%2 b=<private> c=<mask.hash: '")));
    EXPECT_TRUE(line.endsWith(QStringLiteral("'> d=1.5"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("secret")));
    EXPECT_FALSE(line.contains(QStringLiteral("body")));
}
