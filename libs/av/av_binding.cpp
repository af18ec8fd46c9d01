// Binds libavcodec by its soname for the major version the front ends were compiled against:
// the records they fill (AVCodecContext, AVFrame, AVPacket) are laid out as those headers
// say, so another major version would not do. libavutil's functions are found through
// libavcodec's handle, which reaches the libraries it depends on.
#include "libs/av/av_binding.h"

#include <libavutil/macros.h>

#include "os/kernel/system_library.h"

namespace {

const QxAvApi* bindAv() {
    static QxAvApi a{};
    os::SystemLibrary codec;
    codec.Open({"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)});
    codec.Bind(a.find_encoder, "avcodec_find_encoder");
    codec.Bind(a.find_decoder, "avcodec_find_decoder");
    codec.Bind(a.alloc_context3, "avcodec_alloc_context3");
    codec.Bind(a.free_context, "avcodec_free_context");
    codec.Bind(a.open2, "avcodec_open2");
    codec.Bind(a.send_frame, "avcodec_send_frame");
    codec.Bind(a.receive_packet, "avcodec_receive_packet");
    codec.Bind(a.send_packet, "avcodec_send_packet");
    codec.Bind(a.receive_frame, "avcodec_receive_frame");
    codec.Bind(a.packet_alloc, "av_packet_alloc");
    codec.Bind(a.packet_free, "av_packet_free");
    codec.Bind(a.packet_unref, "av_packet_unref");
    codec.Bind(a.new_packet, "av_new_packet");
    codec.Bind(a.frame_alloc, "av_frame_alloc");
    codec.Bind(a.frame_free, "av_frame_free");
    codec.Bind(a.frame_unref, "av_frame_unref");
    codec.Bind(a.frame_get_buffer, "av_frame_get_buffer");
    codec.Bind(a.frame_make_writable, "av_frame_make_writable");
    codec.Bind(a.channel_layout_default, "av_channel_layout_default");
    codec.Bind(a.channel_layout_copy, "av_channel_layout_copy");
    codec.Bind(a.log_set_level, "av_log_set_level");
    if (!codec.Finish()) return nullptr;
    a.log_set_level(AV_LOG_QUIET);  // the libraries print nothing
    return &a;
}

}  // namespace

const QxAvApi* qxAv() {
    static const QxAvApi* api = bindAv();
    return api;
}
