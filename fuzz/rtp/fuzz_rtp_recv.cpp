// Feeds a sequence of datagrams to the receive path of one RTP session, then builds the
// session's own report and checks that it parses back.
//
// Input: one byte of option bits, then frames of [2-byte big-endian header][bytes]: the
// header's top bit selects RTCP, the low 15 bits give the frame's length (cut to what is left).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rtp/rtp.h"
#include "rtp/session.h"
#include "rtp/wire.h"

namespace {

volatile uint8_t g_sink;  // keeps the reads of each payload byte

void on_event(rtp *, rtp_event *e) {
  // Touch what each event hands over, so that a wrong pointer shows under the sanitizers.
  switch (e->type) {
    case RX_RTP: {
      auto *p = static_cast<rtp_packet *>(e->data);
      uint8_t acc = 0;
      for (int i = 0; i < p->data_len; ++i) acc ^= p->data[i];
      for (int i = 0; i < 4 * p->extn_len; ++i) acc ^= p->extn[i];
      g_sink = acc;
      rtp_packet_free(p);
      break;
    }
    case RX_SDES: {
      auto *item = static_cast<rtcp_sdes_item *>(e->data);
      if (strlen(item->data) > item->length) abort();
      break;
    }
    case RX_APP: {
      auto *app = static_cast<rtcp_app *>(e->data);
      uint8_t acc = 0;
      for (int i = 0; i < app->data_len; ++i) acc ^= app->data[i];
      g_sink = acc;
      rtcp_app_free(app);
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  rtp *s = rtp_init_unbound(on_event, nullptr);
  const uint8_t opts = data[0];
  rtp_set_option(s, RTP_OPT_PROMISC, opts & 1);
  rtp_set_option(s, RTP_OPT_WEAK_VALIDATION, (opts >> 1) & 1);
  rtp_set_option(s, RTP_OPT_FILTER_MY_PACKETS, (opts >> 2) & 1);
  rtp_set_option(s, RTP_OPT_REUSE_PACKET_BUFS, (opts >> 3) & 1);
  rtp_set_sdes(s, rtp_my_ssrc(s), RTCP_SDES_NOTE, "fuzz", 4);

  size_t off = 1;
  uint64_t t = 1000000000ull;
  for (int frames = 0; frames < 256 && size - off >= 2; ++frames) {
    const uint16_t h = static_cast<uint16_t>((data[off] << 8) | data[off + 1]);
    off += 2;
    size_t n = h & 0x7fff;
    if (n > size - off) n = size - off;
    // Copy into a buffer of the exact size, so a read past the datagram is caught.
    uint8_t *buf = static_cast<uint8_t *>(malloc(n ? n : 1));
    if (n) memcpy(buf, data + off, n);
    rtp_handle_datagram(s, (h & 0x8000) ? RTP_CHANNEL_CONTROL : RTP_CHANNEL_DATA, buf, n, t);
    free(buf);
    off += n;
    t += 20000000ull;
  }

  uint8_t report[1400];
  const size_t len = rtp_build_report(s, 1234, nullptr, (opts >> 4) & 1, report, sizeof report);
  rtpwire::RtcpCompound c;
  if (len == 0 || rtpwire::parse_rtcp(report, len, &c) != rtpwire::kOk) abort();
  rtp_update(s);
  rtp_done(s);
  return 0;
}
