// H.263 decoder front end over libavcodec: received coded bytes collect in a linear input
// buffer; each decode takes the bytes from one picture start code to the next (a whole
// picture) and hands them to the decoder. libavcodec is bound when the first picture arrives;
// without it that decode fails and every later one refuses, as for a stream it cannot take.
#include <cstdlib>
#include <cstring>

#include "libs/av/av_binding.h"
#include "libs/h1/h263_bits.h"
#include "libs/h1/linear_buffer.h"
#include "libs/h1/qx_lib_h1.h"

namespace {

struct H263Decoder {
    LinearBuffer263 in;
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool created = false;
    bool failed = false;   // creation failed: every decode refuses until exit
};

H263Decoder g_dec;

// Something is held only once libavcodec is bound.
void decoderRelease() {
    if (g_dec.ctx != nullptr || g_dec.frame != nullptr || g_dec.packet != nullptr) {
        const QxAvApi& av = *qxAv();
        av.free_context(&g_dec.ctx);
        av.frame_free(&g_dec.frame);
        av.packet_free(&g_dec.packet);
    }
    g_dec.created = false;
}

// Makes the decoder for a stream whose first picture header names a baseline source format.
bool decoderCreate(const uint8_t* picture, int size) {
    if (h263SourceFormat(picture, size) < 1) return false;
    const QxAvApi* av = qxAv();
    if (av == nullptr) return false;  // libavcodec is not present
    const AVCodec* codec = av->find_decoder(AV_CODEC_ID_H263);
    if (codec == nullptr) return false;
    g_dec.ctx = av->alloc_context3(codec);
    g_dec.frame = av->frame_alloc();
    g_dec.packet = av->packet_alloc();
    if (g_dec.ctx == nullptr || g_dec.frame == nullptr || g_dec.packet == nullptr) {
        decoderRelease();
        return false;
    }
    g_dec.ctx->thread_count = 1;
    if (av->open2(g_dec.ctx, codec, nullptr) < 0) {
        decoderRelease();
        return false;
    }
    g_dec.created = true;
    return true;
}

// Copies the decoded picture as planar 4:2:0 without gaps; false when it does not fit.
bool pictureCopy(const AVFrame* f, uint8_t* out, int capacity) {
    if (f->format != AV_PIX_FMT_YUV420P || f->width <= 0 || f->height <= 0 || f->width % 2 ||
        f->height % 2) {
        return false;
    }
    const long long need = 1LL * f->width * f->height * 3 / 2;
    if (need > capacity) return false;
    uint8_t* p = out;
    for (int y = 0; y < f->height; ++y, p += f->width) {
        std::memcpy(p, f->data[0] + y * f->linesize[0], f->width);
    }
    for (int plane = 1; plane <= 2; ++plane) {
        for (int y = 0; y < f->height / 2; ++y, p += f->width / 2) {
            std::memcpy(p, f->data[plane] + y * f->linesize[plane], f->width / 2);
        }
    }
    return true;
}

}  // namespace

QX_EXPORT int fnQxLibH1() {
    return 49;
}

QX_EXPORT int qxH263decInit() {
    if (g_dec.in.base != nullptr) return 1;
    g_dec.in.base = static_cast<uint8_t*>(std::calloc(QX_H263_INPUT_BYTES + AV_INPUT_BUFFER_PADDING_SIZE, 1));
    g_dec.in.fill = 0;
    g_dec.in.read = 0;
    g_dec.failed = false;
    return g_dec.in.base != nullptr ? 1 : 0;
}

QX_EXPORT int qxH263PutData2buf(const uint8_t* data, int len) {
    return linearAppend(g_dec.in, QX_H263_INPUT_BYTES, data, len) ? 1 : 0;
}

QX_EXPORT int qxH263decode(int* width, uint8_t* yuvOut, int capacity, int* flag) {
    if (flag != nullptr) *flag = 0;
    if (width != nullptr) *width = 0;
    LinearBuffer263& in = g_dec.in;
    if (width == nullptr || yuvOut == nullptr || in.base == nullptr || g_dec.failed) return 0;

    // A whole picture: from a start code to the next one.
    int start = h263FindStartCode(in.base + in.read, in.fill - in.read);
    if (start < 0) return 0;
    start += in.read;
    int next = h263FindStartCode(in.base + start + 3, in.fill - start - 3);
    if (next < 0) return 0;
    const int end = start + 3 + next;
    const uint8_t* picture = in.base + start;
    const int size = end - start;
    in.read = end;  // the picture is consumed whether or not it decodes

    if (!g_dec.created && !decoderCreate(picture, size)) {
        g_dec.failed = true;
        return 0;
    }
    const QxAvApi& av = *qxAv();  // bound: the decoder exists
    // The decoder may read a little past the packet: decode from a padded copy.
    AVPacket* packet = g_dec.packet;
    if (av.new_packet(packet, size) < 0) return 0;
    std::memcpy(packet->data, picture, size);
    int rc = av.send_packet(g_dec.ctx, packet);
    av.packet_unref(packet);
    if (rc < 0) return 0;
    AVFrame* f = g_dec.frame;
    rc = av.receive_frame(g_dec.ctx, f);
    if (rc < 0) return 0;
    bool ok = pictureCopy(f, yuvOut, capacity);
    if (ok) *width = f->width;
    av.frame_unref(f);
    return ok ? 1 : 0;
}

QX_EXPORT int qxH263decExit() {
    decoderRelease();
    std::free(g_dec.in.base);
    g_dec.in = LinearBuffer263{};
    g_dec.failed = false;
    return 1;
}
