/*
 * Wraps a libswresample converter. `open` sets up the conversion, `convert` takes the blocks in
 * order, and `flush` fetches the rest at the end. The converter carries filter state from block to
 * block, so one object serves one continuous stream.
 */
#include "audio/PcmResampler.h"

#include "audio/AudioCaptureError.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <QtGlobal>

#include <limits>

namespace vocalith {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "chunks are handed on as native 16-bit samples");

struct PcmResampler::State {
    SwrContext* swr = nullptr;
    ~State() { swr_free(&swr); }
};

PcmResampler::PcmResampler() : m_state(std::make_unique<State>()) {}

PcmResampler::~PcmResampler() = default;

Result<void> PcmResampler::open(int inputRate, int inputChannels)
{
    // A fresh State frees the converter of an earlier `open`, along with any samples it still
    // held.
    m_state = std::make_unique<State>();
    AVChannelLayout inputLayout{};
    av_channel_layout_default(&inputLayout, inputChannels);
    AVChannelLayout outputLayout{};
    av_channel_layout_default(&outputLayout, 1);
    const int status = swr_alloc_set_opts2(&m_state->swr, &outputLayout, AV_SAMPLE_FMT_S16, outputRate, &inputLayout,
                                           AV_SAMPLE_FMT_FLT, inputRate, 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    av_channel_layout_uninit(&outputLayout);
    // Freeing sets the pointer back to null, which makes later `convert` and `flush` calls return
    // nothing instead of using a half-built converter.
    if (status < 0 || inputRate <= 0 || swr_init(m_state->swr) < 0) {
        swr_free(&m_state->swr);
        return makeAudioCaptureError(
            AudioCaptureError::failedToStart,
            QStringLiteral("no conversion from %1 Hz, %2 channels to 16 kHz mono").arg(inputRate).arg(inputChannels));
    }
    return {};
}

QByteArray PcmResampler::convert(const float* samples, qint64 frames)
{
    // The converter counts frames in int; a block too large for that is dropped whole, not split.
    if (samples == nullptr || frames <= 0 || frames > std::numeric_limits<int>::max() / 2) {
        return {};
    }
    return run(samples, static_cast<int>(frames));
}

QByteArray PcmResampler::flush()
{
    // No input and a count of 0 is how libswresample is told to drain.
    return run(nullptr, 0);
}

QByteArray PcmResampler::run(const float* samples, int frames)
{
    SwrContext* swr = m_state->swr;
    if (swr == nullptr) {
        return {};
    }
    // Room for everything the converter can give back, so nothing piles up inside it.
    const int capacity = swr_get_out_samples(swr, frames);
    if (capacity <= 0) {
        return {};
    }
    // Two bytes for each mono sample: 480 frames at 48 kHz come to about 160 samples, or 320
    // bytes.
    QByteArray out(capacity * 2, Qt::Uninitialized);
    auto* outPlane = reinterpret_cast<uint8_t*>(out.data());
    const auto* inPlane = reinterpret_cast<const uint8_t*>(samples);
    const int produced = swr_convert(swr, &outPlane, capacity, samples ? &inPlane : nullptr, frames);
    if (produced <= 0) {
        return {};
    }
    // The capacity was an upper bound; the unused end of the buffer is uninitialised and must not
    // be handed on.
    out.truncate(produced * 2);
    return out;
}

}  // namespace vocalith
