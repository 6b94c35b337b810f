/*
 * Turns one HEIF picture or one movie frame into a reply holding tight RGB rows. Both paths go the
 * same way: open the file, pick what to decode, check its size, decode, check the size again, then
 * scale with swscale. The HEIF path returns pixels already upright, while the movie path leaves
 * them unturned and passes the turn on as an EXIF orientation. A step that fails ends the decode
 * with a reply naming a failure kind and a detail text, and the owning pointers release whatever
 * was opened by then.
 */
#include "thumbnailer/decoders.h"

#include "platform/fitsize.h"
#include "platform/jpegimage.h"

#include <libheif/heif.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace lumbrel::thumbnailer {

using thumbproto::TFailure;
using thumbproto::TReply;

namespace {

// Taking the detail by value copies a library's message text while the object it may belong to is
// still alive, since callers build the reply before their locals are destroyed.
TReply Failed(TFailure failure, std::string detail) {
    TReply reply;
    reply.Failure = failure;
    reply.Detail = std::move(detail);
    return reply;
}

// Scales one picture of any pixel format into the reply's tight RGB rows.
bool ScaleInto(const uint8_t* const planes[], const int strides[], int width, int height,
               AVPixelFormat format, int maxSide, TReply& reply) {
    const TFitSize fit = ShrinkWithin(width, height, maxSide, maxSide);
    const int fitW = fit.Width, fitH = fit.Height;
    SwsContext* sws = sws_getContext(width, height, format, fitW, fitH, AV_PIX_FMT_RGB24, SWS_AREA,
                                     nullptr, nullptr, nullptr);
    if (!sws) return false;
    // Rows aligned as the scaler likes them, copied tight afterwards.
    const int stride = (fitW * 3 + 63) / 64 * 64;
    // The stride is the row's bytes rounded up to a multiple of 64: a width of 100 needs 300 bytes
    // and gets 320. The buffer has 64 spare bytes beyond the last row.
    std::vector<uint8_t> rows(static_cast<size_t>(stride) * static_cast<size_t>(fitH) + 64);
    uint8_t* dst[4] = {rows.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {stride, 0, 0, 0};
    const int done = sws_scale(sws, planes, strides, 0, height, dst, dstStride);
    sws_freeContext(sws);
    // The whole source goes in with one call, so anything but the full output height means an
    // incomplete picture. The reply is still untouched here, and Ok is set only once the pixels
    // are in place.
    if (done != fitH) return false;
    reply.Pixels.resize(static_cast<size_t>(fitW) * static_cast<size_t>(fitH) * 3);
    // Drops the padding at each row's end: with a width of 100, row 2 is read at byte 640 and
    // written at byte 600.
    for (int y = 0; y < fitH; ++y)
        std::memcpy(&reply.Pixels[static_cast<size_t>(y) * static_cast<size_t>(fitW) * 3],
                    &rows[static_cast<size_t>(y) * static_cast<size_t>(stride)],
                    static_cast<size_t>(fitW) * 3);
    reply.Ok = true;
    reply.Width = fitW;
    reply.Height = fitH;
    return true;
}

// One deleter serves all four libheif types, the pointer's type choosing the release call.
// unique_ptr doesn't call it for null.
struct THeifDeleter {
    void operator()(heif_context* p) const { heif_context_free(p); }
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
    void operator()(heif_image* p) const { heif_image_release(p); }
    void operator()(heif_decoding_options* p) const { heif_decoding_options_free(p); }
};
template <class T> using THeif = std::unique_ptr<T, THeifDeleter>;

// Groups libheif's codes into the reply's failure kinds. Codes not listed, such as a file that
// can't be read, count as Damaged.
TFailure HeifFailure(const heif_error& error) {
    switch (error.code) {
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
        return TFailure::Unsupported;
    case heif_error_Memory_allocation_error:
        return TFailure::TooLarge;
    default:
        return TFailure::Damaged;
    }
}

// Zero or negative sides are refused here too, so a caller that gets false can rely on positive
// ones. The product is taken in 64 bits, where two int sides can't overflow: 12000 x 10000 is
// exactly the limit and passes, 12001 x 10000 does not.
bool TooLarge(long long width, long long height) {
    return width <= 0 || height <= 0 || width * height > kMaxDecodePixels;
}

// The thumbnail item at least half the side asked for, when there is one.
THeif<heif_image_handle> HeifThumbnail(heif_image_handle* primary, int maxSide) {
    constexpr int kMaxThumbnails = 16;
    std::array<heif_item_id, kMaxThumbnails> ids{};
    const int count =
        heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), kMaxThumbnails);
    THeif<heif_image_handle> best;
    int bestSide = 0;
    // The count is capped at the array's size. A thumbnail that can't be opened is skipped, as the
    // others or the primary image can still serve.
    for (int i = 0; i < std::min(count, kMaxThumbnails); ++i) {
        heif_image_handle* handle = nullptr;
        if (heif_image_handle_get_thumbnail(primary, ids[static_cast<size_t>(i)], &handle).code !=
            heif_error_Ok)
            continue;
        THeif<heif_image_handle> held(handle);
        const int side =
            std::max(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
        // Keeps the smallest thumbnail that is big enough, which is the cheapest to decode. For a
        // maxSide of 256 and sides of 100, 160 and 320, 100 fails (200 < 256) and 160 wins over
        // 320. Moving into best releases the handle it held before.
        if (2 * side >= maxSide && (bestSide == 0 || side < bestSide)) {
            best = std::move(held);
            bestSide = side;
        }
    }
    // Null when no thumbnail qualifies; the caller then decodes the primary image.
    return best;
}

} // namespace

TReply DecodeHeif(const std::string& path, int maxSide) {
    THeif<heif_context> context(heif_context_alloc());
    if (!context) return Failed(TFailure::TooLarge, "no memory for the context");
    // Set before the read, so that it already applies while the file is parsed.
    heif_context_set_maximum_image_size_limit(context.get(), 32768);
    heif_error error = heif_context_read_from_file(context.get(), path.c_str(), nullptr);
    if (error.code != heif_error_Ok) return Failed(HeifFailure(error), error.message);
    heif_image_handle* primaryHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &primaryHandle);
    if (error.code != heif_error_Ok) return Failed(HeifFailure(error), error.message);
    // Owned only once the call has succeeded. Locals are destroyed in reverse order, so the
    // handles go before the context they came from.
    THeif<heif_image_handle> primary(primaryHandle);
    THeif<heif_image_handle> chosen = HeifThumbnail(primary.get(), maxSide);
    heif_image_handle* handle = chosen ? chosen.get() : primary.get();
    // Checks the size the file declares before the decode allocates memory for it.
    if (TooLarge(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)))
        return Failed(TFailure::TooLarge, "picture too large");
    THeif<heif_decoding_options> options(heif_decoding_options_alloc());
    heif_image* decoded = nullptr;
    // The item's rotation and mirroring are applied: it comes out upright.
    error = heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                              options.get());
    if (error.code != heif_error_Ok) return Failed(HeifFailure(error), error.message);
    THeif<heif_image> image(decoded);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    // Checks what was really decoded, which may differ from the declared size. A stride shorter
    // than a row would make the scaler read past the plane. TooLarge comes before width * 3 and
    // bounds the width, so that product fits an int.
    if (!plane || TooLarge(width, height) || stride < width * 3)
        return Failed(TFailure::Damaged, "no picture decoded");
    TReply reply;
    const uint8_t* const planes[4] = {plane, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    if (!ScaleInto(planes, strides, width, height, AV_PIX_FMT_RGB24, maxSide, reply))
        return Failed(TFailure::TooLarge, "cannot scale the picture");
    return reply;
}

namespace {

// FFmpeg's free functions take the pointer's address and set it to null; here that only changes
// the parameter's own copy. For the format context, closing the input also closes the file.
struct TAvDeleter {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
template <class T> using TAv = std::unique_ptr<T, TAvDeleter>;

std::string AvText(int error) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(error, text.data(), text.size());
    return text.data();
}

// Packets read after the seek at most: a frame that needs more is not had.
constexpr int kMaxPackets = 2000;
// 4 x 2^20 = 4194304 bytes, the probing limit for a movie whose header lacks the frame size.
constexpr int64_t kProbeBytes = int64_t{4} << 20;

// The EXIF orientation of a display matrix's turn (the mirrored ones are
// left as they are).
int OrientationOf(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // A stream without a matrix, or with one too short to hold nine values, counts as upright.
    if (!matrix || size < 9 * sizeof(int32_t)) return 1;
    std::array<int32_t, 9> values{};
    std::memcpy(values.data(), matrix, sizeof values);
    const double degrees = av_display_rotation_get(values.data());
    if (std::isnan(degrees)) return 1;
    // Counter-clockwise degrees: -90 is a picture to turn clockwise.
    const long turn = std::lround(degrees / 90.0) % 4;
    // The % operator keeps the sign, so adding 4 brings the turn into 0 to 3: -90 degrees gives
    // -1, then 3, then orientation 6. Both 180 and -180 end at 2, which is orientation 3.
    switch ((turn + 4) % 4) {
    case 1:
        return 8;
    case 2:
        return 3;
    case 3:
        return 6;
    default:
        return 1;
    }
}

// The movie's video stream with its decoder open, or why there is none.
struct TMovie {
    // Stream points into Format's context and is not freed on its own. Decoder is declared last,
    // so it is freed before the format context.
    TAv<AVFormatContext> Format;
    AVStream* Stream = nullptr;
    TAv<AVCodecContext> Decoder;
};

// Returns nothing on success and the finished failure reply otherwise. A movie left half filled by
// a failure is released by its owner's destructor.
std::optional<TReply> OpenMovie(const std::string& path, TMovie& movie) {
    AVFormatContext* opened = nullptr;
    AVDictionary* settings = nullptr;
    // Local files of the QuickTime family only: no playlists, no network, no
    // references to other files.
    av_dict_set(&settings, "protocol_whitelist", "file", 0);
    av_dict_set(&settings, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2", 0);
    int status = avformat_open_input(&opened, path.c_str(), nullptr, &settings);
    // The dictionary stays the caller's whether the open succeeds or not, so it is freed before
    // the status is looked at.
    av_dict_free(&settings);
    if (status < 0) return Failed(TFailure::Damaged, AvText(status));
    movie.Format.reset(opened);
    AVFormatContext* format = opened;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return Failed(TFailure::Unsupported, "no video stream it decodes");
    movie.Stream = format->streams[index];
    // Packets of the other streams are of no use, and those the demuxer drops don't use up
    // FrameAt's packet budget.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i] != movie.Stream) format->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters* parameters = movie.Stream->codecpar;
    // A sample description without the frame's size: the first packets
    // tell it (a few megabytes read at most).
    if (parameters->width <= 0 || parameters->height <= 0) {
        // Both limits must be set before the probing call. It fills in the same codecpar that
        // parameters points to, so the size check below sees the new values; a size still at zero
        // is refused there.
        format->probesize = kProbeBytes;
        format->max_analyze_duration = int64_t{kFrameSeconds} * AV_TIME_BASE;
        if ((status = avformat_find_stream_info(format, nullptr)) < 0)
            return Failed(TFailure::Damaged, AvText(status));
    }
    if (TooLarge(parameters->width, parameters->height))
        return Failed(TFailure::TooLarge, "frame too large");
    movie.Decoder.reset(avcodec_alloc_context3(codec));
    if (!movie.Decoder) return Failed(TFailure::TooLarge, "no memory for the decoder");
    // The stream's parameters have to be in the context before avcodec_open2, which sets the
    // decoder up from them.
    if ((status = avcodec_parameters_to_context(movie.Decoder.get(), parameters)) < 0)
        return Failed(TFailure::Damaged, AvText(status));
    // One thread: the memory of one frame's decode, nothing more.
    movie.Decoder->thread_count = 1;
    if ((status = avcodec_open2(movie.Decoder.get(), codec, nullptr)) < 0)
        return Failed(TFailure::Unsupported, AvText(status));
    return std::nullopt;
}

// Seeks to the keyframe before a few seconds in (a third into a shorter
// movie); the time of the frame wanted, in the stream's time base.
int64_t SeekIntoMovie(const TMovie& movie) {
    AVFormatContext* format = movie.Format.get();
    // An unknown duration is a negative number (AV_NOPTS_VALUE) and ends here too: no seek, and
    // the first frame at time 0 or later is taken.
    if (format->duration <= 0) return 0;
    const int64_t wanted =
        std::min<int64_t>(int64_t{kFrameSeconds} * AV_TIME_BASE, format->duration / 3);
    // Duration is in microseconds, the stream in its own units. A 6-second movie gives 2 seconds,
    // which is 180000 in a 1/90000 time base; a 30-second one is held to 3 seconds. A stream that
    // doesn't start at 0 has its start added, since frame timestamps include it.
    int64_t target = av_rescale_q(wanted, AVRational{1, AV_TIME_BASE}, movie.Stream->time_base);
    if (movie.Stream->start_time != AV_NOPTS_VALUE) target += movie.Stream->start_time;
    if (av_seek_frame(format, movie.Stream->index, target, AVSEEK_FLAG_BACKWARD) >= 0)
        return target;
    // No index to seek by: from the start.
    av_seek_frame(format, movie.Stream->index, 0, AVSEEK_FLAG_BACKWARD);
    return 0;
}

// Decodes from where the movie stands to the first frame at target or
// later (the last one before the end, else); false when none decodes
// within kMaxPackets packets.
bool FrameAt(TMovie& movie, int64_t target, AVFrame* kept) {
    TAv<AVPacket> packet(av_packet_alloc());
    TAv<AVFrame> frame(av_frame_alloc());
    if (!packet || !frame) return false;
    bool have = false, draining = false;
    for (int packets = 0; packets < kMaxPackets; ++packets) {
        // At the end of the file, or on a read error, a null packet tells the decoder to hand out
        // the frames it still holds. It is sent once; later rounds only receive.
        if (!draining && av_read_frame(movie.Format.get(), packet.get()) < 0) {
            draining = true;
            avcodec_send_packet(movie.Decoder.get(), nullptr);
        } else if (!draining) {
            if (packet->stream_index == movie.Stream->index)
                avcodec_send_packet(movie.Decoder.get(), packet.get());
            av_packet_unref(packet.get());
        }
        int status = 0;
        // Takes out every frame that is ready before the next packet goes in, so the decoder has
        // room for it. A packet that fails to decode just ends this inner loop, and reading goes
        // on with the next one.
        while ((status = avcodec_receive_frame(movie.Decoder.get(), frame.get())) == 0) {
            // av_frame_move_ref overwrites its destination without releasing it, so the previous
            // frame must be unreferenced first. Each frame replaces the one before, which leaves
            // the last one as the fallback when target is never reached.
            av_frame_unref(kept);
            av_frame_move_ref(kept, frame.get());
            have = true;
            if (kept->best_effort_timestamp == AV_NOPTS_VALUE ||
                kept->best_effort_timestamp >= target)
                return true;
        }
        if (status == AVERROR_EOF) break;
    }
    return have;
}

} // namespace

TReply DecodeVideo(const std::string& path, int maxSide) {
    TMovie movie;
    if (std::optional<TReply> failed = OpenMovie(path, movie)) return std::move(*failed);
    const int64_t target = SeekIntoMovie(movie);
    TAv<AVFrame> frame(av_frame_alloc());
    if (!frame) return Failed(TFailure::TooLarge, "no memory for a frame");
    if (!FrameAt(movie, target, frame.get())) return Failed(TFailure::Damaged, "no frame decoded");
    // The decoded frame's size comes from the video data and can differ from the container's,
    // which OpenMovie checked.
    if (TooLarge(frame->width, frame->height)) return Failed(TFailure::TooLarge, "frame too large");
    TReply reply;
    if (!ScaleInto(frame->data, frame->linesize, frame->width, frame->height,
                   static_cast<AVPixelFormat>(frame->format), maxSide, reply))
        return Failed(TFailure::Unsupported, "cannot convert the frame");
    // Rotation is only reported, so Width and Height in the reply are those of the unturned frame.
    reply.Orientation = OrientationOf(movie.Stream);
    return reply;
}

} // namespace lumbrel::thumbnailer
