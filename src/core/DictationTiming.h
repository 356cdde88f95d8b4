#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace vocalith {

// CLOCK_MONOTONIC in nanoseconds: the clock of every timing mark, in this process and in others.
qint64 monotonicNanoseconds();

// The instants of one dictation, from the key press to the last character typed. Taking a mark
// is all the dictation's path does; the rest (lines, medians) is for afterwards.
struct DictationTiming {
    enum class Mark {
        keyPress,
        captureRunning,
        firstAudioFrame,
        keyRelease,
        captureStopped,
        requestSent,  // the upload handed to the network, or CloseStream sent
        answerReceived,
        typingStarted,
        lastCharacterTyped,
    };
    static constexpr int markCount = 9;

    QString provider;                    // "openai" or "deepgram"
    std::array<qint64, markCount> at{};  // monotonic nanoseconds; 0 where not taken

    void mark(Mark m) { at[static_cast<size_t>(m)] = monotonicNanoseconds(); }
    void set(Mark m, qint64 ns) { at[static_cast<size_t>(m)] = ns; }
    qint64 get(Mark m) const { return at[static_cast<size_t>(m)]; }
    // Milliseconds from `from` to `to`; nothing when either was not taken.
    std::optional<double> between(Mark from, Mark to) const;

    // One line: the provider, then every mark taken as name=milliseconds after the key press.
    QString toLine() const;
    // That line as a debug line of the system log.
    void log() const;
    // The line read back (marks relative to the press, which becomes 0); nothing for a line
    // that is not one.
    static std::optional<DictationTiming> fromLine(const QString& line);
};

// A stage of the table: the time from one mark to another.
struct LatencyStage {
    const char* name;
    DictationTiming::Mark from;
    DictationTiming::Mark to;
};
const std::vector<LatencyStage>& latencyStages();

// The median of each stage over `timings`, and each dictation as a row, as a table of text.
QStringList latencyTable(const std::vector<DictationTiming>& timings);

// The last few dictations' timings in a small file of the state folder, for `doctor --latency`
// in another process. Owner-only, bounded; a file that cannot be written is logged and skipped.
class LatencyRecordFile {
public:
    static constexpr int keptRecords = 20;

    explicit LatencyRecordFile(QString path);
    // $XDG_STATE_HOME/Vocalith/latency.log, beside the transcription log.
    static QString defaultPath();

    void append(const DictationTiming& timing) const;
    // The records, oldest first; lines that are not records are skipped.
    std::vector<DictationTiming> read() const;
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

}  // namespace vocalith
