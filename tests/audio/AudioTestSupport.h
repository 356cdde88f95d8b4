#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <ostream>
#include <vector>

namespace vocalith {
class AudioCapturing;
}

namespace vocalith::test {

class PulseAudioEnvironment;

// Points HOME, the XDG folders and TMPDIR at a scratch folder for the object's life, so that
// recordings land where a test can see them and no real user's files are touched.
class ScratchHome {
public:
    ScratchHome();
    ~ScratchHome();
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    QString path() const { return m_dir.path(); }
    // Where the captures put their files ($XDG_RUNTIME_DIR).
    QString runtimeDir() const;
    // Names of the files now in the runtime folder.
    QStringList runtimeFiles() const;

private:
    QTemporaryDir m_dir;
    std::vector<std::pair<QByteArray, QByteArray>> m_saved;  // name, value ("" + unset marker)
    std::vector<QByteArray> m_unset;
};

// Samples of a sound file, decoded by the ffmpeg command to mono float at `sampleRate`.
// Empty when ffmpeg cannot decode it.
std::vector<float> decodeWithFFmpeg(const QString& path, int sampleRate);

// "codec_name,profile,sample_rate,channels,format_name,major_brand" as ffprobe reports them.
QString probeWithFFprobe(const QString& path);

double peakOf(const std::vector<float>& samples);
// Sum of squares divided by the sample rate: comparable between rates.
double energyOf(const std::vector<float>& samples, int sampleRate);

struct WavFile {
    bool valid = false;
    QByteArray riff, wave, fmt, dataTag;
    quint32 riffSize = 0;
    quint16 formatTag = 0;
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint32 byteRate = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
    quint32 dataSize = 0;
    QByteArray data;
};
WavFile readWavFile(const QString& path);

std::vector<float> samplesOfS16(const QByteArray& pcm);

// Plays `file` into the virtual speaker while reading the capture's level as the HUD would
// (every 40 ms); returns the highest level seen. Fails the test when playing fails.
float playWhileMetering(PulseAudioEnvironment& pulse, const QString& file, AudioCapturing& capture);

}  // namespace vocalith::test

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
