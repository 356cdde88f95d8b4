/*
 * Gives the audio tests a private environment and independent ways to inspect what was recorded.
 * ScratchHome redirects the environment variables when constructed and puts them back when
 * destroyed, so it must outlive whatever relies on those folders. The decoding, probing and WAV
 * helpers report failure through an empty or invalid result instead of failing the test, which
 * leaves the check to the caller. Their float samples feed peakOf and energyOf, while
 * playWhileMetering watches a capture live as a second thread plays a file.
 */
#include "AudioTestSupport.h"

#include "PulseAudioEnvironment.h"
#include "core/CaptureInterfaces.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace vocalith::test {

namespace {

// Each variable the constructor redirects has to be listed here, because only these are saved and
// restored.
const char* const scratchVariables[] = {"HOME",           "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                        "XDG_STATE_HOME", "XDG_CACHE_HOME",  "TMPDIR"};

}  // namespace

ScratchHome::ScratchHome()
{
    for (const char* name : scratchVariables) {
        if (qEnvironmentVariableIsSet(name)) {
            // A variable that is set but empty is saved here too, so it comes back empty instead
            // of being removed.
            m_saved.emplace_back(name, qgetenv(name));
        } else {
            m_unset.emplace_back(name);
        }
    }
    // m_dir was created before this body ran, so the scratch folder itself sits under the TMPDIR
    // that was in force earlier.
    const QString root = m_dir.path();
    const auto setFolder = [&root](const char* name, const QString& relative) {
        const QString folder = root + QLatin1Char('/') + relative;
        QDir().mkpath(folder);
        qputenv(name, folder.toUtf8());
    };
    setFolder("HOME", QStringLiteral("home"));
    setFolder("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    setFolder("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
    setFolder("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
    setFolder("XDG_STATE_HOME", QStringLiteral("home/.local/state"));
    setFolder("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
    setFolder("TMPDIR", QStringLiteral("tmp"));
    // The XDG rules want the runtime folder open to its owner alone. This has to follow setFolder,
    // which creates it.
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

ScratchHome::~ScratchHome()
{
    // Runs before m_dir is destroyed, so the variables stop pointing at the scratch folder before
    // it is deleted.
    for (const auto& [name, value] : m_saved) {
        qputenv(name.constData(), value);
    }
    for (const QByteArray& name : m_unset) {
        qunsetenv(name.constData());
    }
}

QString ScratchHome::runtimeDir() const
{
    return m_dir.filePath(QStringLiteral("runtime"));
}

QStringList ScratchHome::runtimeFiles() const
{
    // Hidden and System bring in dot files, sockets and pipes, so such leftovers are noticed as
    // well; subfolders are not listed.
    return QDir(runtimeDir()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

std::vector<float> decodeWithFFmpeg(const QString& path, int sampleRate)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("decoded.f32"));
    const int status =
        ChildProcess::run(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                           QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-ac"), QStringLiteral("1"),
                           QStringLiteral("-ar"), QString::number(sampleRate), QStringLiteral("-y"), raw},
                          120000);
    QFile file(raw);
    if (status != 0 || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    // The division drops an incomplete last sample: 10 bytes give 2 floats, and only 8 bytes are
    // copied.
    std::vector<float> samples(static_cast<size_t>(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

QString probeWithFFprobe(const QString& path)
{
    QByteArray output;
    const int status = ChildProcess::run(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_name,profile,sample_rate,channels:format=format_name:format_tags=major_brand"),
         QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1:nokey=1"), path},
        60000, &output);
    if (status != 0) {
        return {};
    }
    // ffprobe prints one bare value per line here, so joining the lines gives a single string to
    // compare.
    return QString::fromUtf8(output).trimmed().split(QLatin1Char('\n')).join(QLatin1Char(','));
}

double peakOf(const std::vector<float>& samples)
{
    double peak = 0;
    for (float x : samples) {
        peak = std::max(peak, std::abs(static_cast<double>(x)));
    }
    return peak;
}

double energyOf(const std::vector<float>& samples, int sampleRate)
{
    double sum = 0;
    for (float x : samples) {
        sum += static_cast<double>(x) * x;
    }
    // A constant 0.5 lasting one second gives 4000 / 16000 = 0.25 at 16 kHz and 11025 / 44100 =
    // 0.25 at 44.1 kHz.
    return sum / sampleRate;
}

WavFile readWavFile(const QString& path)
{
    WavFile wav;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return wav;
    }
    const QByteArray bytes = file.readAll();
    // The offsets below assume the plain 44-byte header: 12 bytes of RIFF, 24 of format chunk and
    // 8 of data chunk header. Valid means only that this many bytes were read; tags and sizes are
    // left for the caller to compare.
    if (bytes.size() < 44) {
        return wav;
    }
    const char* p = bytes.constData();
    wav.riff = bytes.mid(0, 4);
    wav.riffSize = qFromLittleEndian<quint32>(p + 4);
    wav.wave = bytes.mid(8, 4);
    wav.fmt = bytes.mid(12, 4);
    wav.formatTag = qFromLittleEndian<quint16>(p + 20);
    wav.channels = qFromLittleEndian<quint16>(p + 22);
    wav.sampleRate = qFromLittleEndian<quint32>(p + 24);
    wav.byteRate = qFromLittleEndian<quint32>(p + 28);
    wav.blockAlign = qFromLittleEndian<quint16>(p + 32);
    wav.bitsPerSample = qFromLittleEndian<quint16>(p + 34);
    wav.dataTag = bytes.mid(36, 4);
    wav.dataSize = qFromLittleEndian<quint32>(p + 40);
    // Takes everything after the header whatever dataSize says, so a test can compare the two.
    wav.data = bytes.mid(44);
    wav.valid = true;
    return wav;
}

std::vector<float> samplesOfS16(const QByteArray& pcm)
{
    std::vector<float> samples(static_cast<size_t>(pcm.size()) / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Maps -32768 to -1.0 and 16384 to 0.5; 32767 stays just below 1.0.
        samples[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i) / 32768.0f;
    }
    return samples;
}

float playWhileMetering(PulseAudioEnvironment& pulse, const QString& file, AudioCapturing& capture)
{
    std::atomic<bool> playing{true};
    float highestLevel = 0;
    std::thread player([&] {
        // A non-fatal check is needed: a fatal one would return before the flag is cleared, and
        // the loop below would never end.
        EXPECT_TRUE(pulse.play(file)) << pulse.errorText().toStdString();
        playing = false;
    });
    while (playing) {
        // A missing level counts as -1, which never beats the starting 0.
        highestLevel = std::max(highestLevel, capture.currentNormalizedInputLevel().value_or(-1));
        QThread::msleep(40);
    }
    // The thread uses locals by reference and must be joined before they go away.
    player.join();
    return highestLevel;
}

}  // namespace vocalith::test
