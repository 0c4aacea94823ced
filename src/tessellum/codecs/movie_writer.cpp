// H.264 movies through FFmpeg's libraries. The container is written to a temporary file, because
// moving the MPEG-4 index to the front re-reads what was written; the bytes are then read back
// and the file removed. Runs on the calling (share-writer) thread; the encoder may use threads of
// its own.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

#include "tessellum/codecs/formats.h"
#include "tessellum/core/image_codecs.h"

namespace vl::codecs {

namespace {

// Milliseconds: frames keep their own durations (variable frame timing).
constexpr AVRational kTimeBase{1, 1000};
// x264's constant-quality setting: visually lossless for pixel art enlarged with hard edges.
constexpr const char* kQuality = "18";
constexpr const char* kPreset = "medium";

struct Encoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  bool opened = false;
  // Frame durations by presentation time: the encoder does not pass them on to its packets, and
  // the container needs the last one to show the last frame for its time.
  std::map<std::int64_t, std::int64_t> durations;

  ~Encoder() {
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format) {
      if (opened) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // Sends one frame (null flushes) and writes every packet the encoder has ready.
  bool send(AVFrame* input, AVStream* stream) {
    if (avcodec_send_frame(codec, input) < 0) return false;
    for (;;) {
      const int result = avcodec_receive_packet(codec, packet);
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      if (result < 0) return false;
      const auto duration = durations.find(packet->pts);
      if (duration != durations.end()) packet->duration = duration->second;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(format, packet) < 0) return false;
    }
  }
};

std::filesystem::path temporaryMoviePath(bool mpeg4) {
  std::random_device random;
  const auto name = "velto-movie-" + std::to_string(random()) + std::to_string(random()) + (mpeg4 ? ".mp4" : ".mov");
  return std::filesystem::temp_directory_path() / name;
}

bool writeMovie(const std::vector<TimedFrame>& frames, bool mpeg4, const std::filesystem::path& path) {
  const Size size = frames.front().image->size();
  if (size.width % 2 || size.height % 2) return false;
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!h264) return false;
  Encoder encoder;
  if (avformat_alloc_output_context2(&encoder.format, nullptr, mpeg4 ? "mp4" : "mov", path.c_str()) < 0) return false;
  AVStream* stream = avformat_new_stream(encoder.format, nullptr);
  encoder.codec = avcodec_alloc_context3(h264);
  encoder.frame = av_frame_alloc();
  encoder.packet = av_packet_alloc();
  if (!stream || !encoder.codec || !encoder.frame || !encoder.packet) return false;
  AVCodecContext* codec = encoder.codec;
  codec->width = size.width;
  codec->height = size.height;
  codec->pix_fmt = AV_PIX_FMT_YUV420P;
  codec->time_base = kTimeBase;
  codec->max_b_frames = 0;
  codec->color_range = AVCOL_RANGE_MPEG;
  codec->colorspace = AVCOL_SPC_SMPTE170M;
  codec->color_primaries = AVCOL_PRI_SMPTE170M;
  codec->color_trc = AVCOL_TRC_SMPTE170M;
  if (encoder.format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(codec->priv_data, "preset", kPreset, 0);
  av_opt_set(codec->priv_data, "crf", kQuality, 0);
  if (avcodec_open2(codec, h264, nullptr) < 0) return false;
  if (avcodec_parameters_from_context(stream->codecpar, codec) < 0) return false;
  stream->time_base = kTimeBase;

  encoder.frame->format = AV_PIX_FMT_YUV420P;
  encoder.frame->width = size.width;
  encoder.frame->height = size.height;
  if (av_frame_get_buffer(encoder.frame, 0) < 0) return false;
  encoder.scaler = sws_getContext(size.width, size.height, AV_PIX_FMT_RGBA, size.width, size.height,
                                  AV_PIX_FMT_YUV420P, SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!encoder.scaler) return false;
  // RGB to limited-range BT.601, the matrix the stream says it uses and the one decoders assume
  // for untagged streams.
  const int* matrix = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(encoder.scaler, matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);

  if (avio_open(&encoder.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
  encoder.opened = true;
  AVDictionary* options = nullptr;
  if (mpeg4) av_dict_set(&options, "movflags", "+faststart", 0);
  const int header = avformat_write_header(encoder.format, &options);
  av_dict_free(&options);
  if (header < 0) return false;

  std::int64_t elapsed = 0;  // milliseconds
  for (const TimedFrame& timed : frames) {
    if (av_frame_make_writable(encoder.frame) < 0) return false;
    const std::uint8_t* source[1] = {timed.image->bytes()};
    const int stride[1] = {int(timed.image->stride())};
    sws_scale(encoder.scaler, source, stride, 0, size.height, encoder.frame->data, encoder.frame->linesize);
    const std::int64_t duration = std::max<std::int64_t>(1, std::llround(timed.duration * 1000));
    encoder.frame->pts = elapsed;
    encoder.frame->pkt_duration = duration;
    encoder.durations[elapsed] = duration;
    elapsed += duration;
    if (!encoder.send(encoder.frame, stream)) return false;
  }
  if (!encoder.send(nullptr, stream)) return false;
  return av_write_trailer(encoder.format) >= 0;
}

}  // namespace

std::optional<Data> encodeH264Movie(const std::vector<TimedFrame>& frames, bool mpeg4) {
  if (frames.empty()) return std::nullopt;
  // The libraries report progress and statistics on standard error; only their errors matter here.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  const auto path = temporaryMoviePath(mpeg4);
  std::optional<Data> bytes;
  try {
    if (writeMovie(frames, mpeg4, path)) bytes = readFileBounded(path, kMaxImportFileBytes * 4);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return bytes;
}

}  // namespace vl::codecs
