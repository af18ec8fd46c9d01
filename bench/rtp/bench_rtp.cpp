// Receive-path and report throughput of the RTP library, without sockets.
#include <benchmark/benchmark.h>

#include <vector>

#include "rtp/rtp.h"
#include "rtp/session.h"
#include "rtp/wire.h"
#include "tests/rtp/packets.h"

namespace {

void free_packets(rtp *, rtp_event *e) {
  if (e->type == RX_RTP) rtp_packet_free(static_cast<rtp_packet *>(e->data));
  if (e->type == RX_APP) rtcp_app_free(static_cast<rtcp_app *>(e->data));
}

// Parsing a 172-byte G.711 packet.
void BM_ParseRtp(benchmark::State &state) {
  const auto pkt = rtptest::rtp_packet(1, 160, 0x1234, 0, 1, 160);
  rtpwire::RtpView v{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(rtpwire::parse_rtp(pkt.data(), pkt.size(), &v));
  }
  state.SetItemsProcessed(state.iterations());
}

// A received data packet through validation, statistics and the callback; with the session's
// reused buffer (arg 1) or a fresh copy per packet (arg 0).
void BM_ReceiveRtp(benchmark::State &state) {
  rtp *s = rtp_init_unbound(free_packets, nullptr);
  rtp_set_option(s, RTP_OPT_WEAK_VALIDATION, 1);
  rtp_set_option(s, RTP_OPT_REUSE_PACKET_BUFS, static_cast<int>(state.range(0)));
  auto pkt = rtptest::rtp_packet(0, 0, 0x1234, 0, 1, 160);
  uint16_t seq = 0;
  uint64_t t = 1000000000ull;
  for (auto _ : state) {
    ++seq;
    pkt[2] = static_cast<uint8_t>(seq >> 8);
    pkt[3] = static_cast<uint8_t>(seq);
    t += 20000000;
    rtp_handle_datagram(s, RTP_CHANNEL_DATA, pkt.data(), pkt.size(), t);
  }
  state.SetItemsProcessed(state.iterations());
  rtp_done(s);
}

// A compound SR + SDES (CNAME, NOTE) with one report block.
void BM_ReceiveRtcp(benchmark::State &state) {
  rtp *s = rtp_init_unbound(free_packets, nullptr);
  const auto compound = rtptest::cat(
      {rtptest::sr(0x1234, 1, 2, 3, {{rtp_my_ssrc(s), 0, 1, 100, 10, 0, 0}}),
       rtptest::sdes(0x1234, {{1, "duvra@127.0.0.3"}, {7, "Zenvaro RTP"}})});
  uint64_t t = 1000000000ull;
  for (auto _ : state) {
    t += 5000000000ull;
    rtp_handle_datagram(s, RTP_CHANNEL_CONTROL, compound.data(), compound.size(), t);
  }
  state.SetItemsProcessed(state.iterations());
  rtp_done(s);
}

// Building a report with `range` report blocks.
void BM_BuildReport(benchmark::State &state) {
  rtp *s = rtp_init_unbound(free_packets, nullptr);
  rtp_set_option(s, RTP_OPT_WEAK_VALIDATION, 1);
  rtp_set_sdes(s, rtp_my_ssrc(s), RTCP_SDES_NOTE, "Zenvaro RTP", 11);
  const int sources = static_cast<int>(state.range(0));
  uint8_t buf[1400];
  uint16_t seq = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++seq;
    for (int i = 0; i < sources; ++i) {
      auto pkt = rtptest::rtp_packet(seq, seq * 160u, 0x1000u + static_cast<uint32_t>(i));
      rtp_handle_datagram(s, RTP_CHANNEL_DATA, pkt.data(), pkt.size(), 1000000000ull + seq * 20000000ull);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(rtp_build_report(s, 0, nullptr, false, buf, sizeof buf));
  }
  state.SetItemsProcessed(state.iterations());
  rtp_done(s);
}

}  // namespace

BENCHMARK(BM_ParseRtp);
BENCHMARK(BM_ReceiveRtp)->Arg(0)->Arg(1);
BENCHMARK(BM_ReceiveRtcp);
BENCHMARK(BM_BuildReport)->Arg(1)->Arg(31);

BENCHMARK_MAIN();
