// One second of QCIF video at 15 pictures a second, sent and received by our path
// (camera picture, H.263 coding through the library binding, RFC 2190 packets, the
// receiver's depacketising and decoding), beside libavcodec coding and decoding the same
// pictures with the same quantiser and intra period, without packets. The counter
// "cpu_per_video_s" is the CPU seconds one second of video costs.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <cstring>
#include <vector>

#include "libs/h1/qx_lib_h1_exports.h"
#include "media/lib_binding.h"
#include "media/video_h263.h"
#include "os/camera/camera.h"

namespace {

// One benchmark round codes this many pictures, and both counters take a round as one second of
// video.
constexpr int kPictures = 15;  // one second
constexpr int kW = 176, kH = 144;

// The camera's pictures in planar 4:2:0 (chroma rows of the 4:2:2 frames taken in pairs).
std::vector<std::vector<uint8_t>> Pictures() {
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> f422(os::kCameraFrameBytes);
  for (int n = 0; n < kPictures; ++n) {
    os::CameraSyntheticFrame(static_cast<uint32_t>(n), f422.data());
    // Luma takes 176 * 144 = 25344 bytes and each chroma plane 88 * 72 = 6336, together 38016.
    std::vector<uint8_t> p(kW * kH * 3 / 2);
    std::memcpy(p.data(), f422.data(), kW * kH);
    for (int plane = 0; plane < 2; ++plane) {
      // A 4:2:2 chroma plane has full height, 12672 bytes, so the sources start at 25344 and
      // 38016, the targets at 25344 and 31680.
      const uint8_t* src = f422.data() + kW * kH + plane * (kW / 2) * kH;
      uint8_t* dst = p.data() + kW * kH + plane * (kW / 2) * (kH / 2);
      // Target row 1 averages source rows 2 and 3; the added 1 rounds halves up, so 100 and 101
      // give 101.
      for (int r = 0; r < kH / 2; ++r)
        for (int c = 0; c < kW / 2; ++c)
          dst[r * (kW / 2) + c] = static_cast<uint8_t>((src[2 * r * (kW / 2) + c] + src[(2 * r + 1) * (kW / 2) + c] + 1) / 2);
    }
    out.push_back(std::move(p));
  }
  return out;
}

bool BindLibrary() {
  // The in-process library is registered before the load is asked for.
  qxLibH1RegisterInProcess();
  return qxLibH1Load() == 1;
}

void BM_VideoOursSendAndReceive(benchmark::State& state) {
  if (!BindLibrary()) {
    state.SkipWithError("H.263 library not bound");
    return;
  }
  auto pictures = Pictures();
  qxH263EncOpen(0);
  qxH263BitrateSet(0, 0);
  qxH263DecOpen();
  std::vector<uint8_t> packet(kH263PacketBytes), shown(202784);
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& p : pictures) {
      int marker = 0;
      // One picture can need several packets: the same picture is passed again until the marker
      // reports its last one. The guard ends the loop after 200 calls if no marker comes.
      for (int guard = 0; guard < 200 && !marker; ++guard) {
        int len = 0;
        if (!qxH263Packetize(p.data(), packet.data(), &len, &marker)) break;
        bytes += static_cast<size_t>(len);
        // Each packet goes to the receiver before the next overwrites the buffer; decoding waits
        // until the picture's packets are all in.
        qxH263Depacketize(packet.data(), len);
      }
      int width = 0;
      qxH263DecodeFrame(shown.data(), &width);
      benchmark::DoNotOptimize(shown.data());
    }
  }
  qxH263EncClose();
  qxH263DecClose();
  // Rate and invert together give CPU seconds per round: 50 rounds in 0.4 s are 125 a second,
  // inverted 0.008.
  state.counters["cpu_per_video_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // 80000 bytes over 10 rounds are 640 kbit, so 64 kbit per second of video.
  state.counters["kbit_per_s"] = static_cast<double>(bytes) * 8 / 1000 / static_cast<double>(state.iterations());
}

void BM_VideoLibavcodecEncodeAndDecode(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  auto pictures = Pictures();
  const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_H263);
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H263);
  AVCodecContext* e = avcodec_alloc_context3(enc);
  e->width = kW;
  e->height = kH;
  e->pix_fmt = AV_PIX_FMT_YUV420P;
  e->time_base = AVRational{1, 30};
  e->gop_size = 20;
  // Without B-frames no picture has to wait for a later one before it is coded.
  e->max_b_frames = 0;
  // By default the benchmark counts the main thread's CPU time, so work on codec threads would be
  // missing from the result.
  e->thread_count = 1;
  // This flag makes the encoder use the fixed quantiser in global_quality, given in lambda units,
  // here for quantiser 8.
  e->flags |= AV_CODEC_FLAG_QSCALE;
  e->global_quality = FF_QP2LAMBDA * 8;
  AVCodecContext* d = avcodec_alloc_context3(dec);
  d->thread_count = 1;
  if (avcodec_open2(e, enc, nullptr) < 0 || avcodec_open2(d, dec, nullptr) < 0) {
    state.SkipWithError("libavcodec H.263 not available");
    return;
  }
  AVFrame* in = av_frame_alloc();
  in->format = AV_PIX_FMT_YUV420P;
  in->width = kW;
  in->height = kH;
  // Format and size must be set before this call. The alignment is left to the library, so a row
  // may be longer than the picture is wide.
  av_frame_get_buffer(in, 0);
  AVFrame* out = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  int64_t pts = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& p : pictures) {
      // The encoder may still hold a reference to the last picture's buffer; this gives the frame
      // a buffer of its own before it is overwritten.
      av_frame_make_writable(in);
      // Copied row by row because linesize can exceed 176.
      for (int r = 0; r < kH; ++r) std::memcpy(in->data[0] + r * in->linesize[0], p.data() + r * kW, kW);
      for (int plane = 1; plane <= 2; ++plane)
        for (int r = 0; r < kH / 2; ++r)
          std::memcpy(in->data[plane] + r * in->linesize[plane],
                      p.data() + kW * kH + (plane - 1) * (kW * kH / 4) + r * (kW / 2), kW / 2);
      // The count runs on across rounds, since the encoder stays open and expects rising
      // timestamps.
      in->pts = pts++;
      avcodec_send_frame(e, in);
      // Takes packets until the encoder wants more input; each is decoded at once, and its data
      // released before the packet is reused.
      while (avcodec_receive_packet(e, pkt) == 0) {
        bytes += static_cast<size_t>(pkt->size);
        avcodec_send_packet(d, pkt);
        while (avcodec_receive_frame(d, out) == 0) benchmark::DoNotOptimize(out->data[0]);
        av_packet_unref(pkt);
      }
    }
  }
  state.counters["cpu_per_video_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["kbit_per_s"] = static_cast<double>(bytes) * 8 / 1000 / static_cast<double>(state.iterations());
  av_packet_free(&pkt);
  av_frame_free(&out);
  av_frame_free(&in);
  avcodec_free_context(&e);
  avcodec_free_context(&d);
}

BENCHMARK(BM_VideoOursSendAndReceive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoLibavcodecEncodeAndDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
