/*
 * Converts a dictation's marks to a text line and back, and builds the latency table from them. A
 * line holds milliseconds relative to the key press, so it can be read without knowing the clock's
 * origin. LatencyRecordFile rewrites its whole file on each append: it reads the old records, adds
 * the new one and keeps the newest. The table takes its values from DictationTiming::between,
 * where a mark of 0 means it was not taken.
 */
#include "core/DictationTiming.h"

#include "core/FileTranscriptionLogStore.h"
#include "core/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <ctime>

namespace vocalith {

namespace {

const SystemLog& logger()
{
    static const SystemLog log(QStringLiteral("DictationTiming"));
    return log;
}

// The names of the marks in a record line, in the order of DictationTiming::Mark.
constexpr std::array<const char*, DictationTiming::markCount> markNames{
    "press",       "captureRunning", "firstAudio",    "release",  "captureStopped",
    "requestSent", "answer",         "typingStarted", "lastChar",
};

// A record's size is bounded, so a file grown by hand or by a fault cannot be read forever.
constexpr qint64 maxFileBytes = 64 * 1024;

// Takes a copy because it sorts. With an even count the two middle values are averaged: 50, 10,
// 40, 20 sorts to 10, 20, 40, 50 and gives 30.
std::optional<double> median(std::vector<double> values)
{
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A missing value becomes a dash padded to the same nine columns, which keeps the table aligned.
QString cell(std::optional<double> ms)
{
    return (ms ? QString::number(*ms, 'f', 1) : QStringLiteral("-")).rightJustified(9);
}

}  // namespace

qint64 monotonicNanoseconds()
{
    timespec now{};
    // This clock is not moved by changes to the date and time, so differences between marks stay
    // meaningful.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::optional<double> DictationTiming::between(Mark from, Mark to) const
{
    const qint64 start = get(from);
    const qint64 end = get(to);
    // Only missing marks are refused; marks taken in reverse order give a negative number.
    if (start == 0 || end == 0) {
        return std::nullopt;
    }
    return static_cast<double>(end - start) / 1e6;
}

QString DictationTiming::toLine() const
{
    QStringList fields{provider.isEmpty() ? QStringLiteral("unknown") : provider};
    const qint64 origin = get(Mark::keyPress);
    for (int i = 0; i < markCount; ++i) {
        // Without a key press there is nothing to measure from: the line then holds the provider
        // alone, and fromLine rejects it.
        if (at[static_cast<size_t>(i)] == 0 || origin == 0) {
            continue;
        }
        // A press at 5'000'000'000 ns and a release at 6'250'000'000 ns are written as
        // release=1250.000.
        const double ms = static_cast<double>(at[static_cast<size_t>(i)] - origin) / 1e6;
        fields << QStringLiteral("%1=%2").arg(QLatin1String(markNames[static_cast<size_t>(i)]),
                                              QString::number(ms, 'f', 3));
    }
    return fields.join(QLatin1Char(' '));
}

void DictationTiming::log() const
{
    logger().debug(u"Dictation timing (ms after the key press): %1", {pub(toLine())});
}

std::optional<DictationTiming> DictationTiming::fromLine(const QString& line)
{
    const QStringList fields = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A record needs a provider and at least one mark; an equals sign in the first field means the
    // provider is absent.
    if (fields.size() < 2 || fields.first().contains(QLatin1Char('='))) {
        return std::nullopt;
    }
    DictationTiming timing;
    timing.provider = fields.first();
    // Read back as nanoseconds after an arbitrary origin, so that 0 still means "not taken".
    constexpr qint64 origin = 1'000'000'000;
    for (qsizetype f = 1; f < fields.size(); ++f) {
        const qsizetype equals = fields[f].indexOf(QLatin1Char('='));
        const auto name = fields[f].left(equals);
        bool ok = false;
        const double ms = fields[f].mid(equals + 1).toDouble(&ok);
        const auto* found =
            std::find_if(markNames.begin(), markNames.end(), [&](const char* n) { return name == QLatin1String(n); });
        // One bad field rejects the whole line. The comparison is negated so that NaN, which
        // compares false with everything, is rejected too; the bound keeps the conversion to
        // nanoseconds well inside qint64.
        if (equals <= 0 || !ok || found == markNames.end() || !(std::abs(ms) < 1e9)) {
            return std::nullopt;
        }
        // The position in markNames is the index of the mark, so both orders must agree.
        // release=1250.000 is stored as 2'250'000'000; a repeated name overwrites the earlier
        // value.
        timing.at[static_cast<size_t>(found - markNames.begin())] = origin + static_cast<qint64>(ms * 1e6);
    }
    // The press has to be present and zero, since the other marks are relative to it; an absent
    // one is still 0 here and fails as well.
    if (timing.get(Mark::keyPress) != origin) {
        return std::nullopt;
    }
    return timing;
}

const std::vector<LatencyStage>& latencyStages()
{
    using M = DictationTiming::Mark;
    // The last stage spans the whole wait after the release and overlaps the ones before it, so
    // the rows are not meant to be summed.
    static const std::vector<LatencyStage> stages{
        {"press -> capture running", M::keyPress, M::captureRunning},
        {"press -> first audio frame", M::keyPress, M::firstAudioFrame},
        {"release -> capture stopped", M::keyRelease, M::captureStopped},
        {"capture stopped -> request sent", M::captureStopped, M::requestSent},
        {"request sent -> answer", M::requestSent, M::answerReceived},
        {"answer -> typing started", M::answerReceived, M::typingStarted},
        {"typing started -> last character", M::typingStarted, M::lastCharacterTyped},
        {"release -> last character", M::keyRelease, M::lastCharacterTyped},
    };
    return stages;
}

QStringList latencyTable(const std::vector<DictationTiming>& timings)
{
    QStringList lines;
    // A negative width pads on the right, a positive one on the left: names fill 34 columns,
    // numbers 9.
    QString header = QStringLiteral("%1 %2").arg(QStringLiteral("stage (ms)"), -34).arg(QStringLiteral("median"), 9);
    for (size_t i = 0; i < timings.size(); ++i) {
        header += QStringLiteral("#%1").arg(i + 1).rightJustified(9);
    }
    lines << header;
    for (const LatencyStage& stage : latencyStages()) {
        std::vector<double> values;
        QString row;
        for (const DictationTiming& timing : timings) {
            const std::optional<double> ms = timing.between(stage.from, stage.to);
            // A dictation lacking either mark shows a dash and does not count towards the median.
            if (ms) {
                values.push_back(*ms);
            }
            row += cell(ms);
        }
        lines << QStringLiteral("%1 %2").arg(QLatin1String(stage.name), -34).arg(cell(median(values))) + row;
    }
    QString providers = QStringLiteral("%1 %2").arg(QStringLiteral("provider"), -34).arg(QString(), 9);
    for (const DictationTiming& timing : timings) {
        // Cut to eight characters so that a nine-column cell keeps a space before the name.
        providers += timing.provider.left(8).rightJustified(9);
    }
    lines << providers;
    return lines;
}

LatencyRecordFile::LatencyRecordFile(QString path) : m_path(std::move(path)) {}

QString LatencyRecordFile::defaultPath()
{
    return QFileInfo(FileTranscriptionLogStore::defaultLogPath()).absolutePath() + QStringLiteral("/latency.log");
}

std::vector<DictationTiming> LatencyRecordFile::read() const
{
    std::vector<DictationTiming> timings;
    QFile file(m_path);
    const QFileInfo info(m_path);
    // A missing or unreadable file simply means no records, so the first append starts from an
    // empty list.
    if (info.isSymLink() || !info.isFile() || !file.open(QIODevice::ReadOnly)) {
        return timings;
    }
    const QList<QByteArray> lines = file.read(maxFileBytes).split('\n');
    // The piece after the final line feed is empty, and fromLine turns it down.
    for (const QByteArray& line : lines) {
        if (std::optional<DictationTiming> timing = DictationTiming::fromLine(QString::fromUtf8(line))) {
            timings.push_back(std::move(*timing));
        }
    }
    return timings;
}

void LatencyRecordFile::append(const DictationTiming& timing) const
{
    std::vector<DictationTiming> kept = read();
    kept.push_back(timing);
    // With 20 records read and one added, size is 21 and the oldest is dropped. The test comes
    // first because the unsigned subtraction would wrap for a shorter list.
    const size_t drop = kept.size() > keptRecords ? kept.size() - keptRecords : 0;
    QByteArray text;
    for (size_t i = drop; i < kept.size(); ++i) {
        text += kept[i].toLine().toUtf8() + '\n';
    }
    const QString directory = QFileInfo(m_path).absolutePath();
    // QSaveFile replaces the old file only at commit, so a reader in another process sees either
    // the old records or the new ones, and a failed step before it leaves the old file in place.
    QSaveFile file(m_path);
    // A new file is owner-only from its creation: the temporary file QSaveFile writes is made
    // 0600 before a byte goes in, and the rename keeps that.
    if (!QDir().mkpath(directory) || !file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(text) != text.size() ||
        !file.commit()) {
        logger().error(u"Could not write the latency record %1: %2", {pub(m_path), pub(file.errorString())});
    }
}

}  // namespace vocalith
