/*
 * Decodes the best audio stream of a local file through FFmpeg and hands it out as 32-bit float,
 * one array per channel, at the stream's own rate. The constructor opens container and decoder;
 * each read() then drains the current decoded frame, and decodeNext() fetches another by feeding
 * packets until the decoder gives one out. The position inside that frame survives between reads,
 * so callers may ask for any number of frames. Reading only moves forward, and all state lives in
 * Impl without a lock.
 */
#include "platform/audio/AudioFile.hpp"

#include "platform/audio/AudioError.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

#include "platform/audio/FfmpegLibrary.hpp"

#include <algorithm>
#include <string>

namespace sonvale::platform::audio {

namespace {

std::string averrorText(const FfmpegLibrary &av, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av.av_strerror(code, text, sizeof text);
    return text;
}

template <typename T> float normalized(T value);
template <> float normalized(std::uint8_t value) {
    // Unsigned 8-bit samples have their silence at 128: 0 becomes -1, 128 becomes 0 and 255 about
    // 0.992.
    return (static_cast<float>(value) - 128.0f) / 128.0f;
}
template <> float normalized(std::int16_t value) {
    // Dividing by 32768 maps -32768 to exactly -1, while 32767 stays just below 1.
    return static_cast<float>(value) / 32768.0f;
}
template <> float normalized(std::int32_t value) {
    // The division runs in double because a float holds only 24 significant bits; the value is
    // rounded once, at the end, so 2147483647 becomes 1.0.
    return static_cast<float>(value / 2147483648.0);
}
template <> float normalized(std::int64_t value) {
    return static_cast<float>(value / 9223372036854775808.0);
}
template <> float normalized(float value) {
    // Floating-point samples are not clipped, so values beyond -1 to 1 reach the caller.
    return value;
}
template <> float normalized(double value) {
    return static_cast<float>(value);
}

// Copies `count` frames of one channel starting at `from` out of a decoded frame.
template <typename T>
void copyChannel(const AVFrame &frame, bool planar, int channel, int from, int count, float *out) {
    const int channels = frame.ch_layout.nb_channels;
    if (planar) {
        const T *in = reinterpret_cast<const T *>(frame.extended_data[channel]) + from;
        for (int i = 0; i < count; ++i)
            out[i] = normalized(in[i]);
    } else {
        // Interleaved samples of one channel lie `channels` apart: with 2 channels, frame 10 of
        // channel 1 is at index 21. The cast makes the product a size_t, so it cannot overflow an
        // int.
        const T *in = reinterpret_cast<const T *>(frame.extended_data[0]) + std::size_t(from) * channels + channel;
        for (int i = 0; i < count; ++i)
            out[i] = normalized(in[std::size_t(i) * channels]);
    }
}

void copyChannel(const FfmpegLibrary &av, const AVFrame &frame, int channel, int from, int count, float *out) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av.av_sample_fmt_is_planar(format);
    // Planar and packed variants of a sample type share one case here; only the `planar` flag
    // tells copyChannel() how to step through memory.
    switch (av.av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        return copyChannel<std::uint8_t>(frame, planar, channel, from, count, out);
    case AV_SAMPLE_FMT_S16:
        return copyChannel<std::int16_t>(frame, planar, channel, from, count, out);
    case AV_SAMPLE_FMT_S32:
        return copyChannel<std::int32_t>(frame, planar, channel, from, count, out);
    case AV_SAMPLE_FMT_S64:
        return copyChannel<std::int64_t>(frame, planar, channel, from, count, out);
    case AV_SAMPLE_FMT_FLT:
        return copyChannel<float>(frame, planar, channel, from, count, out);
    case AV_SAMPLE_FMT_DBL:
        return copyChannel<double>(frame, planar, channel, from, count, out);
    default:
        throw AudioError(AudioErrorCode::fileReadFailed,
                         std::string("Unsupported decoded sample format ") + (av.av_get_sample_fmt_name(format) ?: "?"));
    }
}

} // namespace

struct AudioFile::Impl {
    const FfmpegLibrary *av = nullptr; // loaded by open()
    std::filesystem::path path;
    AudioFormat format;
    std::int64_t length = 0;
    std::int64_t position = 0;
    AVFormatContext *container = nullptr;
    AVCodecContext *decoder = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    int streamIndex = -1;
    int frameOffset = 0;   // frames of `frame` already handed out
    bool draining = false; // the decoder has been told the input ended
    bool finished = false;

    ~Impl() {
        // Without the library nothing was allocated. Otherwise the FFmpeg calls accept null
        // pointers, so an Impl whose open() failed halfway is released the same way as a complete
        // one.
        if (av == nullptr)
            return;
        av->av_frame_free(&frame);
        av->av_packet_free(&packet);
        av->avcodec_free_context(&decoder);
        av->avformat_close_input(&container);
    }

    [[noreturn]] void failOpen(const std::string &reason) const {
        throw AudioError(AudioErrorCode::fileOpenFailed, "Couldn't open audio file " + path.string() + ": " + reason);
    }
    [[noreturn]] void failRead(const std::string &reason) const {
        throw AudioError(AudioErrorCode::fileReadFailed, "Couldn't read audio file " + path.string() + ": " + reason);
    }

    // A FIFO or a device would be waited on or read without end: only regular files are audio files here.
    void requireRegularFileIfPresent() const {
        // The error_code overload does not throw. A path that is missing or cannot be examined
        // passes here, and avformat_open_input() then reports the reason.
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
            failOpen(std::filesystem::is_directory(status) ? "it is a folder" : "it is not a regular file");
    }

    void loadLibrary() {
        std::string failure;
        av = FfmpegLibrary::shared(failure);
        if (av == nullptr)
            failOpen(failure);
    }

    void open() {
        requireRegularFileIfPresent();
        loadLibrary();
        // The "file:" prefix and the protocol list keep a path such as "http://…" or "concat:…", and any
        // reference inside a playlist-like file, from making the library reach beyond local files.
        AVDictionary *options = nullptr;
        av->av_dict_set(&options, "protocol_whitelist", "file", 0);
        const std::string url = "file:" + path.string();
        const int opened = av->avformat_open_input(&container, url.c_str(), nullptr, &options);
        // The library leaves the options it did not use in the dictionary, so it is freed before
        // the result is checked, on success and failure alike.
        av->av_dict_free(&options);
        if (opened < 0)
            failOpen(averrorText(*av, opened));
        if (const int found = av->avformat_find_stream_info(container, nullptr); found < 0)
            failOpen(averrorText(*av, found));
        const AVCodec *codec = nullptr;
        // Passing &codec limits the choice to streams that have a decoder, so `codec` is set
        // whenever the index is not negative.
        streamIndex = av->av_find_best_stream(container, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex < 0)
            failOpen(streamIndex == AVERROR_DECODER_NOT_FOUND ? "no decoder for its audio" : "no audio stream");
        // Discarding the other streams lets the demuxer skip their packets, such as cover art or
        // video.
        for (unsigned i = 0; i < container->nb_streams; ++i)
            if (static_cast<int>(i) != streamIndex)
                container->streams[i]->discard = AVDISCARD_ALL;
        openDecoder(*codec, *container->streams[streamIndex]);
        packet = av->av_packet_alloc();
        frame = av->av_frame_alloc();
        if (!packet || !frame)
            failOpen("out of memory");
    }

    void openDecoder(const AVCodec &codec, const AVStream &stream) {
        decoder = av->avcodec_alloc_context3(&codec);
        if (!decoder)
            failOpen("out of memory");
        if (const int copied = av->avcodec_parameters_to_context(decoder, stream.codecpar); copied < 0)
            failOpen(averrorText(*av, copied));
        if (const int opened = av->avcodec_open2(decoder, &codec, nullptr); opened < 0)
            failOpen(averrorText(*av, opened));
        // This format holds for the whole file: read() demands it of the caller's buffer, and
        // checkFrameFormat() rejects frames with another rate.
        format = AudioFormat::float32(decoder->sample_rate, static_cast<std::uint32_t>(decoder->ch_layout.nb_channels));
        if (!format.isValid())
            failOpen("unusable audio format " + format.description());
        length = estimatedLength(stream);
    }

    std::int64_t estimatedLength(const AVStream &stream) const {
        const AVRational perFrame{1, decoder->sample_rate};
        // The stream's own duration comes first: 90000 ticks of 1/45000 second are 2 seconds,
        // which at 44100 Hz gives 88200 frames. The container's duration, in microseconds, is the
        // fallback, and 0 means unknown. The number of frames actually decoded may differ.
        if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
            return av->av_rescale_q(stream.duration, stream.time_base, perFrame);
        if (container->duration != AV_NOPTS_VALUE && container->duration > 0)
            return av->av_rescale_q(container->duration, AV_TIME_BASE_Q, perFrame);
        return 0;
    }

    // Sends the next packet of our stream to the decoder; damaged packets are skipped.
    void feedDecoder() {
        for (;;) {
            const int read = av->av_read_frame(container, packet);
            if (read == AVERROR_EOF) {
                // A null packet starts draining, in which the decoder gives out the frames it
                // still holds and then reports the end.
                av->avcodec_send_packet(decoder, nullptr);
                draining = true;
                return;
            }
            if (read < 0)
                failRead(averrorText(*av, read));
            const bool ours = packet->stream_index == streamIndex;
            const int sent = ours ? av->avcodec_send_packet(decoder, packet) : 0;
            // The decoder keeps its own reference to the data, so the packet is released before
            // any return, throw or further pass.
            av->av_packet_unref(packet);
            if (ours && sent == 0)
                return;
            if (ours && sent != AVERROR_INVALIDDATA)
                failRead(averrorText(*av, sent));
        }
    }

    // Makes `frame` the next decoded frame; false at the end of the stream.
    bool decodeNext() {
        // Unreferencing also resets nb_samples to 0, so after the end of the stream read() finds
        // nothing left in the frame and comes back here, where `finished` gives false again.
        av->av_frame_unref(frame);
        frameOffset = 0;
        while (!finished) {
            const int received = av->avcodec_receive_frame(decoder, frame);
            if (received == 0) {
                checkFrameFormat();
                return true;
            }
            // The end is remembered, a request for input is served unless draining has begun, and
            // invalid data is passed over by asking again. Everything else ends the read with an
            // error.
            if (received == AVERROR_EOF)
                finished = true;
            else if (received == AVERROR(EAGAIN) && !draining)
                feedDecoder();
            else if (received != AVERROR_INVALIDDATA)
                failRead(averrorText(*av, received));
        }
        return false;
    }

    void checkFrameFormat() const {
        // A rate of 0 means the frame does not state one, so it is accepted.
        if (frame->sample_rate != decoder->sample_rate && frame->sample_rate != 0)
            failRead("the sample rate changes within the stream");
        if (frame->ch_layout.nb_channels <= 0)
            failRead("a decoded frame has no channels");
    }

    std::uint32_t copyOut(AudioPCMBuffer &buffer, std::uint32_t at, std::uint32_t wanted) {
        // Takes what the frame still holds, at most `wanted`: with 1024 samples, 1000 of them
        // handed out, a request for 4096 gets 24, and read() goes on with the next frame.
        const int count = static_cast<int>(std::min<std::int64_t>(wanted, frame->nb_samples - frameOffset));
        const int frameChannels = frame->ch_layout.nb_channels;
        for (std::uint32_t channel = 0; channel < format.channelCount; ++channel) {
            // Should a stream's layout change midway, its extra channels are dropped and missing ones
            // repeat its last channel, so the processing format holds for the whole file.
            const int source = std::min(static_cast<int>(channel), frameChannels - 1);
            copyChannel(*av, *frame, source, frameOffset, count, buffer.floatChannelData(channel) + at);
        }
        // Advanced once, after the loop, because every channel must be copied from the same
        // offset.
        frameOffset += count;
        return static_cast<std::uint32_t>(count);
    }
};

AudioFile::AudioFile(const std::filesystem::path &path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    // If this throws, the already built impl_ member is still destroyed, and its destructor frees
    // what was opened.
    impl_->open();
}

AudioFile::~AudioFile() = default;

const std::filesystem::path &AudioFile::path() const noexcept {
    return impl_->path;
}
const AudioFormat &AudioFile::processingFormat() const noexcept {
    return impl_->format;
}
std::int64_t AudioFile::length() const noexcept {
    return impl_->length;
}
std::int64_t AudioFile::framePosition() const noexcept {
    return impl_->position;
}

void AudioFile::read(AudioPCMBuffer &buffer, std::uint32_t frameCount) {
    Impl &self = *impl_;
    if (!(buffer.format() == self.format))
        throw AudioError(AudioErrorCode::fileReadFailed,
                         "Reading " + self.path.string() + " needs a buffer in " + self.format.description());
    // Emptied first, so a failure midway leaves no stale length in the buffer. The request is then
    // cut to the buffer's capacity.
    buffer.setFrameLength(0);
    const std::uint32_t wanted = std::min(frameCount, buffer.frameCapacity());
    std::uint32_t filled = 0;
    while (filled < wanted) {
        // A new file starts with an empty frame, so the first pass decodes at once; a decoded
        // frame without samples is passed over the same way.
        if (self.frameOffset >= self.frame->nb_samples && !self.decodeNext())
            break;
        filled += self.copyOut(buffer, filled, wanted - filled);
    }
    // Fewer frames than wanted means the stream has ended, and a read after the end gives length 0
    // without an error.
    buffer.setFrameLength(filled);
    self.position += filled;
}

} // namespace sonvale::platform::audio
