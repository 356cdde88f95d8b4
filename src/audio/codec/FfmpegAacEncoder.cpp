/*
 * Encodes mono float samples to AAC and writes them as an MPEG-4 audio file through FFmpeg. `open`
 * sets up muxer, encoder and one reusable frame; `write` fills that frame and sends it when full,
 * and the resulting packets go to the muxer, whose output reaches the descriptor through the State
 * callbacks. `finish` has to run for a playable file, since it drains the encoder and writes the
 * index. The first error in `write` or `finish` is kept and returned by later calls to either.
 */
#include "audio/codec/FfmpegAacEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace vocalith {

namespace {

constexpr int ioBufferSize = 32 * 1024;

QString ffmpegErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

Error encoderError(const QString& what, int code)
{
    return Error::make(GenericError::file,
                       QStringLiteral("Could not write the recording: %1 (%2).").arg(what, ffmpegErrorText(code)));
}

// FFmpeg's own chatter (encoder statistics, muxer advice) would land on standard error; its
// failures reach us as return codes and are reported from there.
void quietenFFmpeg()
{
    // The log level is global to the process, so setting it once is enough.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace

// Owns the descriptor and the FFmpeg objects of one file. FFmpeg's I/O callbacks receive its
// address as their opaque pointer, so it must not move while `io` exists.
struct FfmpegAacEncoder::State {
    int fd = -1;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    // Belongs to `format` and is freed with it.
    AVStream* stream = nullptr;
    // The frame being filled; between sends its nb_samples counts the samples collected so far.
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Timestamp of the next frame, counted in samples because the codec's time base is
    // 1/sampleRate.
    qint64 nextPts = 0;
    std::optional<Error> failure;
    bool finished = false;

    // Also cleans up after an `open` that failed halfway, when some pointers are still null. It
    // only frees: an encoder that was not finished is not drained here, and no index is written.
    ~State()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            avformat_free_context(format);
        }
        if (io != nullptr) {
            // With custom I/O, freeing the format leaves `io` alone, and freeing `io` leaves its
            // buffer. The buffer is reached through the context because FFmpeg may have replaced
            // the one allocated in `open`.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // FFmpeg 7 passes the bytes as const, FFmpeg 5 does not: the callback is made for the one at hand.
    template <typename Byte> static int writeData(void* opaque, Byte* data, int size)
    {
        const int fd = static_cast<State*>(opaque)->fd;
        int done = 0;
        // `write` may take fewer bytes than asked. FFmpeg expects the whole buffer to be consumed
        // or a negative error code.
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return AVERROR(errno);
            }
            done += static_cast<int>(n);
        }
        return size;
    }

    static int64_t seekData(void* opaque, int64_t offset, int whence)
    {
        const int fd = static_cast<State*>(opaque)->fd;
        // Here FFmpeg asks for the file's size, not for a move, so the position is put back after
        // looking at the end.
        if (whence & AVSEEK_SIZE) {
            const off_t here = ::lseek(fd, 0, SEEK_CUR);
            const off_t end = ::lseek(fd, 0, SEEK_END);
            ::lseek(fd, here, SEEK_SET);
            return end < 0 ? AVERROR(errno) : end;
        }
        // AVSEEK_FORCE is a flag of FFmpeg's own that `lseek` does not know, so it is masked out.
        const off_t position = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
        return position < 0 ? AVERROR(errno) : position;
    }

    Result<void> drainPackets()
    {
        for (;;) {
            const int received = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more input, EOF that it is fully drained after the
            // null frame; both are the normal end of this loop.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return {};
            }
            if (received < 0) {
                return encoderError(QStringLiteral("encoding failed"), received);
            }
            // The encoder stamps packets in its own time base, but the muxer may have chosen
            // another for the stream when it wrote the header.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av_write_frame(format, packet);
            // `av_write_frame` does not take over the packet's reference, so it is released here,
            // on failure too.
            av_packet_unref(packet);
            if (written < 0) {
                return encoderError(QStringLiteral("the file could not be written"), written);
            }
        }
    }

    Result<void> sendFrame(AVFrame* toSend)
    {
        const int sent = avcodec_send_frame(codec, toSend);
        if (sent < 0) {
            return encoderError(QStringLiteral("encoding failed"), sent);
        }
        // Taking out all ready packets after each frame keeps the encoder able to accept the next
        // one.
        return drainPackets();
    }

    // Keeps an error so that `write` and `finish` stop using the encoder and return it again;
    // passes the result through unchanged.
    Result<void> remember(Result<void> result)
    {
        if (!result.ok()) {
            failure = result.error();
        }
        return result;
    }
};

FfmpegAacEncoder::FfmpegAacEncoder() : m_state(std::make_unique<State>()) {}

FfmpegAacEncoder::~FfmpegAacEncoder() = default;

Result<void> FfmpegAacEncoder::open(int fd)
{
    quietenFFmpeg();
    // A fresh State drops whatever an earlier `open` left, including its descriptor and any kept
    // failure.
    m_state = std::make_unique<State>();
    State& s = *m_state;
    // Ownership of the descriptor passes here, so each error return below leaves it to the State's
    // destructor to close.
    s.fd = fd;

    const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
    if (encoder == nullptr) {
        return Error::make(GenericError::system, QStringLiteral("The AAC encoder of FFmpeg is not available."));
    }
    int status = avformat_alloc_output_context2(&s.format, nullptr, "ipod", nullptr);
    if (status < 0 || s.format == nullptr) {
        return encoderError(QStringLiteral("the MPEG-4 audio writer is not available"), status);
    }
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
    s.io = avio_alloc_context(ioBuffer, ioBufferSize, 1, &s, nullptr, &State::writeData, &State::seekData);
    if (s.io == nullptr) {
        // Without a context the buffer still belongs to this function; afterwards the State's
        // destructor frees it through `io`.
        av_free(ioBuffer);
        return encoderError(QStringLiteral("out of memory"), AVERROR(ENOMEM));
    }
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;

    s.codec = avcodec_alloc_context3(encoder);
    s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s.codec->sample_rate = sampleRate;
    s.codec->time_base = AVRational{1, sampleRate};
    s.codec->bit_rate = bitRate;
    s.codec->profile = FF_PROFILE_AAC_LOW;
    av_channel_layout_default(&s.codec->ch_layout, 1);
    // MPEG-4 keeps the decoder configuration in the file header, not in the packets. The flag must
    // be set before `avcodec_open2`, which then produces that data for the parameters copied
    // below.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) {
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    status = avcodec_open2(s.codec, encoder, nullptr);
    if (status < 0) {
        return encoderError(QStringLiteral("the AAC encoder could not be opened"), status);
    }
    s.stream = avformat_new_stream(s.format, nullptr);
    if (s.stream == nullptr) {
        return encoderError(QStringLiteral("out of memory"), AVERROR(ENOMEM));
    }
    // Only a suggestion to the muxer, which may change it in `avformat_write_header`.
    s.stream->time_base = s.codec->time_base;
    avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    status = avformat_write_header(s.format, nullptr);
    if (status < 0) {
        return encoderError(QStringLiteral("the file header could not be written"), status);
    }

    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    s.frame->format = AV_SAMPLE_FMT_FLTP;
    s.frame->sample_rate = sampleRate;
    // Known only once the encoder is open. The buffer is allocated for this full size before the
    // count is reset to 0 below.
    s.frame->nb_samples = s.codec->frame_size;
    av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout);
    status = av_frame_get_buffer(s.frame, 0);
    if (status < 0) {
        return encoderError(QStringLiteral("out of memory"), status);
    }
    s.frame->nb_samples = 0;
    return {};
}

Result<void> FfmpegAacEncoder::write(const float* samples, qint64 frames)
{
    State& s = *m_state;
    if (s.failure) {
        return *s.failure;
    }
    // `frame` is null if `open` was never called or ended before allocating it.
    if (s.frame == nullptr || s.finished) {
        return Error::make(GenericError::file, QStringLiteral("The recording file is not open."));
    }
    const int frameSize = s.codec->frame_size;
    // Input of any length is cut into encoder frames. With a frame size of 1024, 2500 samples send
    // two frames with timestamps 0 and 1024 and leave 452 waiting for the next call.
    while (frames > 0) {
        // The encoder may still hold the previous frame's buffer: copy into a writable one.
        if (s.frame->nb_samples == 0) {
            const int writable = av_frame_make_writable(s.frame);
            if (writable < 0) {
                return s.remember(encoderError(QStringLiteral("out of memory"), writable));
            }
        }
        const int n = static_cast<int>(std::min<qint64>(frames, frameSize - s.frame->nb_samples));
        // The planar format has one plane per channel, so with mono all samples are in data[0].
        auto* plane = reinterpret_cast<float*>(s.frame->data[0]);
        std::copy_n(samples, n, plane + s.frame->nb_samples);
        s.frame->nb_samples += n;
        samples += n;
        frames -= n;
        if (s.frame->nb_samples == frameSize) {
            s.frame->pts = s.nextPts;
            s.nextPts += frameSize;
            Result<void> sent = s.remember(s.sendFrame(s.frame));
            s.frame->nb_samples = 0;
            if (!sent.ok()) {
                return sent;
            }
        }
    }
    return {};
}

Result<void> FfmpegAacEncoder::finish()
{
    State& s = *m_state;
    if (s.failure) {
        return *s.failure;
    }
    if (s.frame == nullptr || s.finished) {
        return Error::make(GenericError::file, QStringLiteral("The recording file is not open."));
    }
    // Set before the work starts, so the encoder is never drained twice.
    s.finished = true;
    // The last frame may be short; in the example above it goes out with 452 samples and timestamp
    // 2048.
    if (s.frame->nb_samples > 0) {
        s.frame->pts = s.nextPts;
        s.nextPts += s.frame->nb_samples;
        Result<void> sent = s.remember(s.sendFrame(s.frame));
        if (!sent.ok()) {
            return sent;
        }
    }
    // A null frame tells the encoder that the input has ended and makes it give up the packets it
    // still holds. They must reach the muxer before the trailer, which indexes them.
    Result<void> flushed = s.remember(s.sendFrame(nullptr));
    if (!flushed.ok()) {
        return flushed;
    }
    const int status = av_write_trailer(s.format);
    if (status < 0) {
        return s.remember(encoderError(QStringLiteral("the file index could not be written"), status));
    }
    avio_flush(s.io);
    // `avio_flush` returns nothing; a failed write shows only in the context's error field.
    if (s.io->error < 0) {
        return s.remember(encoderError(QStringLiteral("the file could not be written"), s.io->error));
    }
    // The exchange keeps the destructor from closing the descriptor again, even if this close
    // reports an error.
    if (::close(std::exchange(s.fd, -1)) < 0) {
        return s.remember(encoderError(QStringLiteral("the file could not be written"), AVERROR(errno)));
    }
    return {};
}

}  // namespace vocalith
