/*
 * Decodes one audio file into a single byte array held in memory. Packets of one audio stream go
 * to the decoder, the decoder is emptied after each packet, and each frame is resampled and
 * appended to the output. At the end of the file the decoder is flushed before the resampler,
 * since its last frames still have to pass through it. Smart pointers own the FFmpeg objects, so
 * an early return frees them.
 */
#include "audio/codec/FfmpegAudioDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>

namespace vocalith {

namespace {

// At two bytes a sample, one second of output takes 32000 bytes.
constexpr int outputRate = 16000;

QString describe(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // A code FFmpeg does not know still gets a generic message.
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

Error failure(const QString& path, const QString& why)
{
    // Both values go in with one arg call, so a %2 inside the path is not taken for a placeholder.
    return Error::make(GenericError::file, QStringLiteral("Could not decode the audio file %1: %2").arg(path, why));
}

struct FormatCloser {
    // FFmpeg takes the pointer's address to null it; here that is only the parameter's own copy.
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct SwrFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Appends the converted samples of `frame` (or the resampler's tail when `frame` is null).
int convert(SwrContext* resampler, const AVFrame* frame, QByteArray& out)
{
    const int inputSamples = frame ? frame->nb_samples : 0;
    // An upper limit that also counts samples the resampler still holds, so one call has room for
    // its whole output. For example, 1024 samples at 48 kHz become about 341, or 682 bytes.
    const int room = swr_get_out_samples(resampler, inputSamples);
    if (room < 0) {
        return room;
    }
    const qsizetype start = out.size();
    out.resize(start + qsizetype(room) * 2);
    auto* target = reinterpret_cast<uint8_t*>(out.data() + start);
    const int produced = swr_convert(resampler, &target, room,
                                     frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inputSamples);
    // Cuts off the unused room; a failed call counts as zero samples and leaves the earlier output
    // as it was.
    out.resize(start + qsizetype(std::max(produced, 0)) * 2);
    return produced;
}

}  // namespace

Result<QByteArray> ffmpegDecodeToPCM16kMono(const QString& path)
{
    // Failures come back in the error; FFmpeg's own chatter would only clutter standard error.
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* rawFormat = nullptr;
    const QByteArray localPath = path.toLocal8Bit();
    // On failure FFmpeg frees the context itself, so the raw pointer gets an owner only after
    // success.
    if (const int code = avformat_open_input(&rawFormat, localPath.constData(), nullptr, nullptr); code < 0) {
        return failure(path, describe(code));
    }
    const std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if (const int code = avformat_find_stream_info(format.get(), nullptr); code < 0) {
        return failure(path, describe(code));
    }
    const AVCodec* decoderCodec = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoderCodec, 0);
    if (streamIndex < 0 || !decoderCodec) {
        return failure(path, QStringLiteral("it has no audio stream"));
    }
    const std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(decoderCodec));
    // The stream's parameters must be in the context before it is opened, because the decoder sets
    // itself up from them.
    if (!decoder || avcodec_parameters_to_context(decoder.get(), format->streams[streamIndex]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), decoderCodec, nullptr) < 0) {
        return failure(path, QStringLiteral("its audio cannot be decoded"));
    }

    SwrContext* rawResampler = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&rawResampler, &mono, AV_SAMPLE_FMT_S16, outputRate, &decoder->ch_layout,
                            decoder->sample_fmt, decoder->sample_rate, 0, nullptr) < 0) {
        return failure(path, QStringLiteral("its sample format cannot be converted"));
    }
    const std::unique_ptr<SwrContext, SwrFreer> resampler(rawResampler);
    if (const int code = swr_init(resampler.get()); code < 0) {
        return failure(path, describe(code));
    }

    const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    QByteArray pcm;
    const auto drainFrames = [&]() -> int {
        while (true) {
            const int code = avcodec_receive_frame(decoder.get(), frame.get());
            // EAGAIN means the decoder wants another packet, and EOF that it is fully flushed;
            // neither is an error.
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
                return 0;
            }
            if (code < 0) {
                return code;
            }
            const int converted = convert(resampler.get(), frame.get(), pcm);
            av_frame_unref(frame.get());
            if (converted < 0) {
                return converted;
            }
        }
    };
    while (true) {
        const int read = av_read_frame(format.get(), packet.get());
        if (read == AVERROR_EOF) {
            break;
        }
        if (read < 0) {
            return failure(path, describe(read));
        }
        if (packet->stream_index == streamIndex) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            // A damaged packet is skipped, as players do; a damaged file fails below if nothing decodes.
            if (sent < 0 && sent != AVERROR_INVALIDDATA) {
                return failure(path, describe(sent));
            }
        } else {
            // A read hands over a new reference, so packets of other streams must be released too
            // or their data would leak.
            av_packet_unref(packet.get());
        }
        // Taking every ready frame here leaves the decoder able to accept the next packet.
        if (const int code = drainFrames(); code < 0 && code != AVERROR_INVALIDDATA) {
            return failure(path, describe(code));
        }
    }
    // A null packet starts the flush: the decoder then gives up the frames it has delayed.
    avcodec_send_packet(decoder.get(), nullptr);
    if (const int code = drainFrames(); code < 0) {
        return failure(path, describe(code));
    }
    if (convert(resampler.get(), nullptr, pcm) < 0) {
        return failure(path, QStringLiteral("the resampler failed"));
    }
    return pcm;
}

}  // namespace vocalith
