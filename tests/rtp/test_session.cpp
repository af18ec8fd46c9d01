// A session's receive path fed with datagrams directly: validation options, events, the
// counters of dropped input, source time-outs and the reports it builds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "rtp/rtp.h"
#include "rtp/session.h"
#include "rtp/wire.h"
#include "tests/rtp/packets.h"

using rtptest::Bytes;

namespace {

struct Seen {
  rtp_event_type type = RX_RTP;
  uint32_t ssrc = 0;
  // Copies of what the event carried.
  uint16_t seq = 0;
  uint32_t ts = 0;
  uint8_t pt = 0, marker = 0;
  int library_owned = 0;
  Bytes payload;
  rtcp_rr rr{};
  rtcp_sr sr{};
  int sdes_type = 0;
  std::string text;
};

struct Recorder {
  std::vector<Seen> events;
  std::vector<Seen> of(rtp_event_type t) const {
    std::vector<Seen> out;
    for (const auto &e : events)
      if (e.type == t) out.push_back(e);
    return out;
  }
};

void record(rtp *s, rtp_event *e) {
  auto *r = static_cast<Recorder *>(rtp_get_userdata(s));
  Seen seen;
  seen.type = e->type;
  seen.ssrc = e->ssrc;
  switch (e->type) {
    case RX_RTP: {
      auto *p = static_cast<rtp_packet *>(e->data);
      seen.seq = p->seq;
      seen.ts = p->ts;
      seen.pt = p->pt;
      seen.marker = p->marker;
      seen.library_owned = p->library_owned;
      seen.payload.assign(p->data, p->data + p->data_len);
      rtp_packet_free(p);
      break;
    }
    case RX_RR:
      seen.rr = *static_cast<rtcp_rr *>(e->data);
      break;
    case RX_SR:
      seen.sr = *static_cast<rtcp_sr *>(e->data);
      break;
    case RX_SDES: {
      auto *item = static_cast<rtcp_sdes_item *>(e->data);
      seen.sdes_type = item->type;
      seen.text.assign(item->data, item->length);
      break;
    }
    case RX_BYE: {
      auto *bye = static_cast<rtcp_bye *>(e->data);
      seen.text.assign(bye->reason, bye->reason_length);
      break;
    }
    case RX_APP: {
      auto *app = static_cast<rtcp_app *>(e->data);
      seen.text.assign(app->name, 4);
      seen.payload.assign(app->data, app->data + app->data_len);
      rtcp_app_free(app);
      break;
    }
    default:
      break;
  }
  r->events.push_back(seen);
}

uint64_t now_ns() { return static_cast<uint64_t>(rtp_monotonic_seconds() * 1e9); }

struct Session {
  Recorder rec;
  rtp *s;
  Session() : s(rtp_init_unbound(record, &rec)) {}
  ~Session() { rtp_done(s); }
  void rtp_in(const Bytes &b, uint64_t at = 0) {
    Bytes exact(b.begin(), b.end());
    rtp_handle_datagram(s, RTP_CHANNEL_DATA, exact.data(), exact.size(), at ? at : now_ns());
  }
  void rtcp_in(const Bytes &b, uint64_t at = 0) {
    Bytes exact(b.begin(), b.end());
    rtp_handle_datagram(s, RTP_CHANNEL_CONTROL, exact.data(), exact.size(), at ? at : now_ns());
  }
  rtp_stats stats() {
    rtp_stats st{};
    rtp_get_stats(s, &st);
    return st;
  }
};

constexpr uint32_t kPeer = 0x5eed0001;

}  // namespace

TEST(RtpSessionReceive, ValidationOptionsDecideWhatIsDelivered) {
  struct Case {
    const char *name;
    int weak, promisc;
    std::vector<uint16_t> seqs;
    std::vector<uint16_t> delivered;
  } cases[] = {
      {"probation holds back the first packet", 0, 0, {10, 11, 12}, {11, 12}},
      {"weak validation delivers from the first", 1, 0, {10, 11, 12}, {10, 11, 12}},
      {"promiscuous delivers during probation", 0, 1, {10, 11, 12}, {10, 11, 12}},
      {"a jump is held back until confirmed", 1, 0, {1, 2, 5000, 5001}, {1, 2, 5001}},
      {"promiscuous delivers the jump too", 1, 1, {1, 2, 5000, 5001}, {1, 2, 5000, 5001}},
  };
  for (const auto &c : cases) {
    Session t;
    rtp_set_option(t.s, RTP_OPT_WEAK_VALIDATION, c.weak);
    rtp_set_option(t.s, RTP_OPT_PROMISC, c.promisc);
    for (uint16_t q : c.seqs) t.rtp_in(rtptest::rtp_packet(q, q * 160u, kPeer, 8, q % 2, 4));
    std::vector<uint16_t> got;
    for (const auto &e : t.rec.of(RX_RTP)) {
      got.push_back(e.seq);
      EXPECT_EQ(e.ts, e.seq * 160u) << c.name;
      EXPECT_EQ(e.pt, 8) << c.name;
      EXPECT_EQ(e.marker, e.seq % 2) << c.name;
      EXPECT_EQ(e.payload, (Bytes{0, 1, 2, 3})) << c.name;
    }
    EXPECT_EQ(got, c.delivered) << c.name;
    EXPECT_EQ(t.stats().rtp_not_validated, c.seqs.size() - c.delivered.size()) << c.name;
    EXPECT_EQ(t.rec.of(SOURCE_CREATED).size(), 1u) << c.name;
  }
}

TEST(RtpSessionReceive, OwnPacketsAreFilteredOnlyWhenAsked) {
  for (int filter : {0, 1}) {
    Session t;
    rtp_set_option(t.s, RTP_OPT_WEAK_VALIDATION, 1);
    rtp_set_option(t.s, RTP_OPT_FILTER_MY_PACKETS, filter);
    const uint32_t me = rtp_my_ssrc(t.s);
    t.rtp_in(rtptest::rtp_packet(1, 0, me));
    t.rtcp_in(rtptest::rr(me));
    EXPECT_EQ(t.rec.of(RX_RTP).size(), filter ? 0u : 1u);
    EXPECT_EQ(t.rec.of(RX_RR_EMPTY).size(), filter ? 0u : 1u);
    EXPECT_EQ(t.stats().own_dropped, filter ? 2u : 0u);
  }
}

TEST(RtpSessionReceive, ReusedBuffersBelongToTheSession) {
  Session t;
  rtp_set_option(t.s, RTP_OPT_WEAK_VALIDATION, 1);
  rtp_set_option(t.s, RTP_OPT_REUSE_PACKET_BUFS, 1);
  t.rtp_in(rtptest::rtp_packet(1, 0, kPeer, 0, 0, 3));
  t.rtp_in(rtptest::rtp_packet(2, 160, kPeer, 0, 0, 5));
  auto got = t.rec.of(RX_RTP);
  ASSERT_EQ(got.size(), 2u);
  // rtp_packet_free in the callback must leave these alone (ASan reports a bad free).
  EXPECT_EQ(got[0].library_owned, 1);
  EXPECT_EQ(got[1].payload.size(), 5u);
  rtp_set_option(t.s, RTP_OPT_REUSE_PACKET_BUFS, 0);
  t.rtp_in(rtptest::rtp_packet(3, 320, kPeer));
  EXPECT_EQ(t.rec.of(RX_RTP).back().library_owned, 0);
}

TEST(RtpSessionReceive, BadDatagramsAreCountedAndDropped) {
  Session t;
  rtp_set_option(t.s, RTP_OPT_PROMISC, 1);
  Bytes good = rtptest::rtp_packet(1, 0, kPeer, 0, 0, 8);
  Bytes lying_cc = good;
  lying_cc[0] = 0x8f;
  Bytes lying_pad = good;
  lying_pad[0] = 0xa0;
  lying_pad.back() = 200;
  const std::vector<Bytes> bad_rtp = {{}, Bytes(good.begin(), good.begin() + 11), lying_cc,
                                      lying_pad};
  Bytes rr_lying = rtptest::rr(kPeer, {{1, 0, 0, 0, 0, 0, 0}});
  rr_lying[0] = 0x85;
  const std::vector<Bytes> bad_rtcp = {{}, Bytes{0x80, 0xc9, 0, 1}, rr_lying,
                                       rtptest::sdes(kPeer, {{1, "a"}}),
                                       rtptest::cat({rtptest::rr(kPeer), Bytes{0x80}})};
  for (const auto &b : bad_rtp) t.rtp_in(b);
  for (const auto &b : bad_rtcp) t.rtcp_in(b);
  const rtp_stats st = t.stats();
  EXPECT_EQ(st.rtp_received, bad_rtp.size());
  EXPECT_EQ(st.rtp_invalid, bad_rtp.size());
  EXPECT_EQ(st.rtcp_received, bad_rtcp.size());
  EXPECT_EQ(st.rtcp_invalid, bad_rtcp.size());
  EXPECT_TRUE(t.rec.events.empty()) << "no event for anything refused";
  t.rtp_in(good);
  EXPECT_EQ(t.rec.of(RX_RTP).size(), 1u) << "the session still works";
}

TEST(RtpSessionReceive, CompoundReportRaisesItsEventsInOrder) {
  Session t;
  const uint32_t me = rtp_my_ssrc(t.s);
  const Bytes compound = rtptest::cat(
      {rtptest::sr(kPeer, 0xe2000000, 0x80000000, 8000,
                   {{me, 64, 17, 1000, 55, 0xabcd0000, 0x8000}, {0x777, 0, -2, 5, 1, 0, 0}}),
       rtptest::sdes(kPeer, {{1, "peer@127.0.0.3"}, {7, "Zenvaro RTP"}}),
       rtptest::app(kPeer, "ZNVR", {9, 8, 7, 6}, 2), rtptest::bye({kPeer}, "hung up")});
  t.rtcp_in(compound);
  std::vector<rtp_event_type> types;
  for (const auto &e : t.rec.events) types.push_back(e.type);
  const std::vector<rtp_event_type> want = {SOURCE_CREATED, RX_RTCP_START, RX_SR, RX_RR, RX_RR,
                                            RX_SDES, RX_SDES, RX_APP, RX_BYE, RX_RTCP_FINISH};
  EXPECT_EQ(types, want);
  const auto sr = t.rec.of(RX_SR).at(0);
  EXPECT_EQ(sr.sr.ntp_sec, 0xe2000000u);
  EXPECT_EQ(sr.sr.rtp_ts, 8000u);
  const auto rrs = t.rec.of(RX_RR);
  EXPECT_EQ(rrs[0].ssrc, kPeer) << "the event names the reporter";
  EXPECT_EQ(rrs[0].rr.ssrc, me) << "the block names the source reported on";
  EXPECT_EQ(rrs[0].rr.fract_lost, 64);
  EXPECT_EQ(rrs[0].rr.total_lost, 17);
  EXPECT_EQ(rrs[0].rr.last_seq, 1000u);
  EXPECT_EQ(rrs[0].rr.jitter, 55u);
  EXPECT_EQ(rrs[1].rr.total_lost, -2);
  const auto sdes = t.rec.of(RX_SDES);
  EXPECT_EQ(sdes[1].sdes_type, RTCP_SDES_NOTE);
  EXPECT_EQ(sdes[1].text, "Zenvaro RTP");
  const auto app = t.rec.of(RX_APP).at(0);
  EXPECT_EQ(app.text, "ZNVR");
  EXPECT_EQ(app.payload, (Bytes{9, 8, 7, 6}));
  EXPECT_EQ(t.rec.of(RX_BYE).at(0).text, "hung up");
  rtp_source_stats ss{};
  ASSERT_EQ(rtp_get_source_stats(t.s, kPeer, &ss), 1);
  EXPECT_STREQ(ss.cname, "peer@127.0.0.3");
}

TEST(RtpSessionReceive, SourcesTimeOutAfterByeOrSilence) {
  Session t;
  rtp_set_option(t.s, RTP_OPT_WEAK_VALIDATION, 1);
  const uint64_t now = now_ns();
  // One source said BYE three seconds ago, one was last heard ten minutes ago, one is current.
  t.rtcp_in(rtptest::cat({rtptest::rr(1), rtptest::bye({1})}), now - 3000000000ull);
  t.rtp_in(rtptest::rtp_packet(1, 0, 2), now - 600000000000ull);
  t.rtp_in(rtptest::rtp_packet(1, 0, 3), now);
  t.rtcp_in(rtptest::cat({rtptest::rr(4), rtptest::bye({4})}), now);
  t.rec.events.clear();
  rtp_update(t.s);
  std::vector<uint32_t> deleted;
  for (const auto &e : t.rec.of(SOURCE_DELETED)) deleted.push_back(e.ssrc);
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<uint32_t>{1, 2}));
  rtp_source_stats ss{};
  EXPECT_EQ(rtp_get_source_stats(t.s, 3, &ss), 1);
  EXPECT_EQ(rtp_get_source_stats(t.s, 4, &ss), 1) << "a fresh BYE is held for stray packets";
}

TEST(RtpSessionReceive, SourceTableIsBounded) {
  Session t;
  for (uint32_t i = 0; i < 300; ++i) t.rtp_in(rtptest::rtp_packet(1, 0, 1000 + i));
  // Never more than 256 at once: each source beyond them pushed out the one heard first.
  EXPECT_EQ(t.rec.of(SOURCE_CREATED).size() - t.rec.of(SOURCE_DELETED).size(), 256u);
  EXPECT_EQ(t.stats().source_table_full, 300u - 256u);
  std::vector<uint32_t> deleted;
  for (const auto &e : t.rec.of(SOURCE_DELETED)) deleted.push_back(e.ssrc);
  std::vector<uint32_t> first(44);
  for (uint32_t i = 0; i < 44; ++i) first[i] = 1000 + i;
  EXPECT_EQ(deleted, first);
}

// Sources that sent two packets in sequence each and fell silent fill the table; when the
// peer then starts a new source (a media server, a transfer), its packets are delivered: a
// source not heard at that moment makes room, one never validated before a validated one.
TEST(RtpSessionReceive, AFloodOfSourcesNeverKeepsOutTheNextSourceOfThePeer) {
  for (int weak : {1, 0}) {
    SCOPED_TRACE(weak ? "weak validation" : "two packets validate");
    Session t;
    rtp_set_option(t.s, RTP_OPT_WEAK_VALIDATION, weak);
    const uint64_t t0 = now_ns() - 10000000000ull;
    for (uint16_t k = 0; k < 50; ++k) t.rtp_in(rtptest::rtp_packet(k, 160u * k, kPeer), t0 + 20000000ull * k);
    // One source of a single packet, never validated without weak validation.
    t.rtp_in(rtptest::rtp_packet(7, 0, 0xbad00000), t0 + 1000000000ull);
    for (uint32_t i = 1; i <= 300; ++i)
      for (uint16_t q = 1; q <= 2; ++q)
        t.rtp_in(rtptest::rtp_packet(q, 160u * q, 0xbad00000 + i), t0 + 1500000000ull + 100000ull * i);
    const uint32_t next = 0x5eed0002;
    for (uint16_t k = 0; k < 5; ++k)
      t.rtp_in(rtptest::rtp_packet(static_cast<uint16_t>(900 + k), 160u * k, next), t0 + 2000000000ull + 20000000ull * k);
    std::vector<uint16_t> got;
    for (const auto &e : t.rec.of(RX_RTP))
      if (e.ssrc == next) got.push_back(e.seq);
    EXPECT_EQ(got, weak ? (std::vector<uint16_t>{900, 901, 902, 903, 904})
                        : (std::vector<uint16_t>{901, 902, 903, 904}));
    EXPECT_EQ(t.rec.of(SOURCE_CREATED).size() - t.rec.of(SOURCE_DELETED).size(), 256u);
    rtp_source_stats ss{};
    EXPECT_EQ(rtp_get_source_stats(t.s, 0xbad00000, &ss), 0) << "the source never validated went first";
  }
}

TEST(RtpSessionReport, ReceiverReportDescribesWhatArrived) {
  Session t;
  rtp_set_option(t.s, RTP_OPT_WEAK_VALIDATION, 1);
  const uint32_t me = rtp_my_ssrc(t.s);
  ASSERT_EQ(rtp_set_sdes(t.s, me, RTCP_SDES_NOTE, "Zenvaro RTP", 11), 1);
  const uint64_t t0 = now_ns() - 2000000000ull;
  // 20 packets, 20 ms apart, seq 100..119 with 103, 110 and 111 missing.
  for (int i = 0; i < 20; ++i) {
    if (i == 3 || i == 10 || i == 11) continue;
    t.rtp_in(rtptest::rtp_packet(static_cast<uint16_t>(100 + i), 160u * i, kPeer),
             t0 + 20000000ull * i);
  }
  // An SR from the peer arrived one second ago.
  t.rtcp_in(rtptest::sr(kPeer, 0x12345678, 0x9abc0000, 0), now_ns() - 1000000000ull);

  uint8_t buf[1400];
  const size_t n = rtp_build_report(t.s, 0, nullptr, false, buf, sizeof buf);
  rtpwire::RtcpCompound c{};
  ASSERT_EQ(rtpwire::parse_rtcp(buf, n, &c), rtpwire::kOk);
  ASSERT_EQ(c.n, 2);
  EXPECT_EQ(c.parts[0].pt, rtpwire::kRtcpRr) << "nothing sent: a receiver report";
  EXPECT_EQ(rtpwire::decode_rr_ssrc(c.parts[0]), me);
  ASSERT_EQ(c.parts[0].count, 1);
  const rtpwire::ReportBlock b = rtpwire::decode_block(c.parts[0], 0);
  EXPECT_EQ(b.ssrc, kPeer);
  EXPECT_EQ(b.total_lost, 3);
  EXPECT_EQ(b.fract_lost, (3 << 8) / 20);
  EXPECT_EQ(b.last_seq, 119u);
  EXPECT_LE(b.jitter, 2u) << "evenly spaced arrivals";
  EXPECT_EQ(b.lsr, 0x56789abcu) << "middle 32 bits of the SR's NTP time";
  EXPECT_NEAR(b.dlsr / 65536.0, 1.0, 0.25);

  std::vector<std::pair<int, std::string>> items;
  rtpwire::for_each_sdes(c.parts[1], [&](uint32_t ssrc, uint8_t type, const uint8_t *d, uint8_t len) {
    EXPECT_EQ(ssrc, me);
    items.emplace_back(type, std::string(reinterpret_cast<const char *>(d), len));
  });
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].first, RTCP_SDES_CNAME);
  EXPECT_EQ(items[1], (std::pair<int, std::string>{RTCP_SDES_NOTE, "Zenvaro RTP"}));

  // Nothing new since: the next report has no block and a BYE at its end.
  const size_t n2 = rtp_build_report(t.s, 0, nullptr, true, buf, sizeof buf);
  ASSERT_EQ(rtpwire::parse_rtcp(buf, n2, &c), rtpwire::kOk);
  EXPECT_EQ(c.parts[0].count, 0);
  EXPECT_EQ(c.parts[c.n - 1].pt, rtpwire::kRtcpBye);
  EXPECT_EQ(rtpwire::bye_ssrc(c.parts[c.n - 1], 0), me);
}

TEST(RtpSessionReport, AppPacketFromTheCallbackIsAppended) {
  Session t;
  static uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  static rtcp_app app{5, 0, {'Z', 'N', 'V', 'R'}, data, 8};
  uint8_t buf[1400];
  const size_t n = rtp_build_report(
      t.s, 0, [](rtp *, uint32_t, int max) -> const rtcp_app * { return max >= 8 ? &app : nullptr; },
      false, buf, sizeof buf);
  rtpwire::RtcpCompound c{};
  ASSERT_EQ(rtpwire::parse_rtcp(buf, n, &c), rtpwire::kOk);
  ASSERT_EQ(c.n, 3);
  EXPECT_EQ(c.parts[2].pt, rtpwire::kRtcpApp);
  EXPECT_EQ(c.parts[2].count, 5);
  EXPECT_EQ(0, memcmp(c.parts[2].body + 4, "ZNVR", 4));
  EXPECT_EQ(0, memcmp(c.parts[2].body + 8, data, 8));

  // An APP packet whose data is not whole words is left out.
  static rtcp_app odd{0, 0, {'B', 'A', 'D', '!'}, data, 6};
  const size_t n2 = rtp_build_report(
      t.s, 0, [](rtp *, uint32_t, int) -> const rtcp_app * { return &odd; }, false, buf, sizeof buf);
  ASSERT_EQ(rtpwire::parse_rtcp(buf, n2, &c), rtpwire::kOk);
  EXPECT_EQ(c.n, 2);
}

TEST(RtpSessionSdes, ItemsAreCheckedAndCut) {
  Session t;
  const uint32_t me = rtp_my_ssrc(t.s);
  const std::string long_text(300, 'n');
  struct Case {
    const char *name;
    uint32_t ssrc;
    int type;
    const char *value;
    int length;
    int want;
  } cases[] = {
      {"note", me, RTCP_SDES_NOTE, "Zenvaro RTP", 11, 1},
      {"another source", me + 1, RTCP_SDES_NOTE, "x", 1, 0},
      {"type END", me, RTCP_SDES_END, "x", 1, 0},
      {"type beyond PRIV", me, 9, "x", 1, 0},
      {"negative length", me, RTCP_SDES_NAME, "x", -1, 0},
      {"null text", me, RTCP_SDES_NAME, nullptr, 3, 0},
      {"empty CNAME", me, RTCP_SDES_CNAME, "", 0, 0},
      {"long tool text is cut", me, RTCP_SDES_TOOL, long_text.c_str(), 300, 1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(rtp_set_sdes(t.s, c.ssrc, static_cast<rtcp_sdes_type>(c.type), c.value, c.length),
              c.want)
        << c.name;
  uint8_t buf[1400];
  const size_t n = rtp_build_report(t.s, 0, nullptr, false, buf, sizeof buf);
  rtpwire::RtcpCompound c{};
  ASSERT_EQ(rtpwire::parse_rtcp(buf, n, &c), rtpwire::kOk);
  int tool_len = -1;
  rtpwire::for_each_sdes(c.parts[1], [&](uint32_t, uint8_t type, const uint8_t *, uint8_t len) {
    if (type == RTCP_SDES_TOOL) tool_len = len;
  });
  EXPECT_EQ(tool_len, 255);
}

TEST(RtpSessionOpen, ArgumentsAndPorts) {
  struct Case {
    const char *name;
    const char *addr, *iface;
    int rx, tx, ttl;
    bool opens;
  } cases[] = {
      {"even port", "127.0.0.3", "127.0.0.2", 41000, 41000, 16, true},
      {"odd receive port", "127.0.0.3", "127.0.0.2", 41011, 41000, 16, true},
      {"receive port 0", "127.0.0.3", "127.0.0.2", 0, 41000, 16, false},
      {"receive port 65535 leaves no RTCP port", "127.0.0.3", "127.0.0.2", 65535, 41000, 16, false},
      {"send port 65535", "127.0.0.3", "127.0.0.2", 41020, 65535, 16, false},
      {"TTL 0", "127.0.0.3", "127.0.0.2", 41030, 41000, 0, false},
      {"TTL 256", "127.0.0.3", "127.0.0.2", 41030, 41000, 256, false},
      {"no remote address", "", "127.0.0.2", 41040, 41000, 16, false},
      {"remote address not a dotted quad", "300.1.1.1", "127.0.0.2", 41040, 41000, 16, false},
      {"local address not an address", "127.0.0.3", "local", 41050, 41000, 16, false},
  };
  for (const auto &c : cases) {
    rtp *s = rtp_init_if(c.addr, c.iface, static_cast<uint16_t>(c.rx), static_cast<uint16_t>(c.tx),
                         c.ttl, 8000, nullptr, nullptr);
    EXPECT_EQ(s != nullptr, c.opens) << c.name;
    if (s != nullptr) {
      EXPECT_EQ(rtp_rx_port(s), c.rx) << c.name;
      rtp_done(s);
    }
  }
  // Both ports must be free: a session on 41100 blocks one on 41099 (whose RTCP is 41100).
  rtp *a = rtp_init_if("127.0.0.3", "127.0.0.2", 41100, 41000, 16, 8000, nullptr, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(rtp_init_if("127.0.0.3", "127.0.0.2", 41099, 41000, 16, 8000, nullptr, nullptr), nullptr);
  EXPECT_EQ(rtp_init_if("127.0.0.3", "127.0.0.2", 41101, 41000, 16, 8000, nullptr, nullptr), nullptr);
  rtp_done(a);
}

TEST(RtpSessionOpen, SsrcAndSequenceStartAreRandom) {
  rtp *a = rtp_init_unbound(nullptr, nullptr);
  rtp *b = rtp_init_unbound(nullptr, nullptr);
  // Two 32-bit random values agree once in four billion runs.
  EXPECT_NE(rtp_my_ssrc(a), rtp_my_ssrc(b));
  rtp_done(a);
  rtp_done(b);
}

namespace {

// A UDP socket bound to address:port that sends datagrams to 127.0.0.1:to.
struct Sender {
  int fd = -1;
  Sender(const char *address, uint16_t port) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Sender() {
    if (fd >= 0) close(fd);
  }
  bool send(const Bytes &b, uint16_t to) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    return sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a) ==
           static_cast<ssize_t>(b.size());
  }
};

}  // namespace

// With the peer-only option a session takes RTP only from the peer's negotiated address and
// port, and RTCP only from its RTCP port: another port of the peer's address, or another
// address, is dropped before it can make a source. Bound to one local address, the sockets are
// connected to the peer's ports and the kernel turns the others away (none reaches the
// session's count); bound to every address, the session drops and counts them itself.
TEST(RtpSessionReceive, PeerOnlyTakesTheNegotiatedAddressAndPortOnly) {
  constexpr uint16_t kLocal = 47100, kRemote = 47200, kOther = 47300;
  const struct {
    const char *bound;
    uint64_t session_dropped;
  } cases[] = {{"127.0.0.1", 0}, {nullptr, 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bound ? c.bound : "every address");
    Recorder rec;
    rtp *s = rtp_init_if("127.0.0.1", c.bound, kLocal, kRemote, 16, 1000.0, record, &rec);
    ASSERT_NE(s, nullptr);
    rtp_set_option(s, RTP_OPT_WEAK_VALIDATION, 1);
    rtp_set_option(s, RTP_OPT_PEER_ONLY, 1);
    Sender peer("127.0.0.1", kRemote), peer_rtcp("127.0.0.1", kRemote + 1), other_port("127.0.0.1", kOther),
        other_address("127.0.0.9", kRemote);
    ASSERT_TRUE(peer.fd >= 0 && peer_rtcp.fd >= 0 && other_port.fd >= 0 && other_address.fd >= 0);
    ASSERT_TRUE(other_port.send(rtptest::rtp_packet(1, 0, 0xbad1), kLocal));
    ASSERT_TRUE(other_address.send(rtptest::rtp_packet(1, 0, 0xbad2), kLocal));
    ASSERT_TRUE(peer.send(rtptest::rr(0xbad3), kLocal + 1));  // the peer's RTP port on the RTCP socket
    ASSERT_TRUE(other_port.send(rtptest::rr(0xbad4), kLocal + 1));
    ASSERT_TRUE(peer.send(rtptest::rtp_packet(1, 0, kPeer), kLocal));
    ASSERT_TRUE(peer_rtcp.send(rtptest::rr(kPeer), kLocal + 1));
    // The others went first on the same loopback, so what reached the sockets of them is
    // handled by the time the peer's two are.
    rtp_stats st{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      timeval w{0, 100000};
      rtp_recv(s, &w, 0);
      rtp_get_stats(s, &st);
      if (st.rtp_received + st.rtcp_received >= 2 && st.foreign_dropped >= c.session_dropped) break;
    }
    EXPECT_EQ(st.foreign_dropped, c.session_dropped);
    EXPECT_EQ(st.rtp_received, 1u);
    EXPECT_EQ(st.rtcp_received, 1u);
    std::vector<uint32_t> created;
    for (const auto &e : rec.of(SOURCE_CREATED)) created.push_back(e.ssrc);
    EXPECT_EQ(created, std::vector<uint32_t>{kPeer});
    rtp_done(s);
  }
}

// A connected socket reports the ICMP error that comes back for a datagram sent to a closed
// port on its next call, in the place of what that call was to do. A peer whose port was
// closed for a moment costs no packet sent, no wait cut short and no packet taken late.
TEST(RtpSessionReceive, APeerPortClosedForAMomentCostsNoSendNoWaitAndNoPacket) {
  constexpr uint16_t kLocal = 47600, kRemote = 47700;
  for (const bool take_data : {false, true}) {
    SCOPED_TRACE(take_data ? "data taken by rtp_take_data" : "data read by rtp_recv");
    Recorder rec;
    rtp *s = rtp_init_if("127.0.0.1", "127.0.0.1", kLocal, kRemote, 16, 1000.0, record, &rec);
    ASSERT_NE(s, nullptr);
    rtp_set_option(s, RTP_OPT_WEAK_VALIDATION, 1);
    rtp_set_option(s, RTP_OPT_PEER_ONLY, 1);
    rtp_set_option(s, RTP_OPT_TAKE_DATA, take_data ? 1 : 0);
    // Nobody listens on the peer's port yet: each packet brings an error back.
    const uint8_t payload[160] = {};
    for (int i = 0; i < 5; ++i)
      EXPECT_GT(rtp_send_data(s, static_cast<uint32_t>(160 * i), 0, 0, 0, nullptr, payload, sizeof payload, nullptr, 0, 0),
                0)
          << i;
    if (!take_data) {
      // A wait takes the error (its end may come at once); a wait after it lasts its whole
      // time-out. A socket whose error nobody took would end every wait at once.
      bool waited = false;
      for (int i = 0; i < 10 && !waited; ++i) {
        const auto before = std::chrono::steady_clock::now();
        timeval w{0, 300000};
        EXPECT_EQ(rtp_recv(s, &w, 0), 0);
        waited = std::chrono::steady_clock::now() - before >= std::chrono::milliseconds(250);
      }
      EXPECT_TRUE(waited);
      ASSERT_GT(rtp_send_data(s, 800, 0, 0, 0, nullptr, payload, sizeof payload, nullptr, 0, 0), 0);
    }
    // The peer's port opens and its packet comes while the error of the last one waits.
    Sender peer("127.0.0.1", kRemote);
    ASSERT_GE(peer.fd, 0);
    ASSERT_TRUE(peer.send(rtptest::rtp_packet(1, 0, kPeer), kLocal));
    if (take_data) {
      EXPECT_EQ(rtp_take_data(s), 1);
    } else {
      timeval w{10, 0};
      EXPECT_EQ(rtp_recv(s, &w, 0), 1);
    }
    rtp_stats st{};
    rtp_get_stats(s, &st);
    EXPECT_EQ(st.rtp_received, 1u);
    rtp_done(s);
  }
  // Peer-only turned off while such an error waits: the sockets take anyone again and the
  // next packet still goes.
  rtp *s = rtp_init_if("127.0.0.1", "127.0.0.1", kLocal, kRemote, 16, 1000.0, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  rtp_set_option(s, RTP_OPT_PEER_ONLY, 1);
  const uint8_t payload[160] = {};
  EXPECT_GT(rtp_send_data(s, 0, 0, 0, 0, nullptr, payload, sizeof payload, nullptr, 0, 0), 0);
  rtp_set_option(s, RTP_OPT_PEER_ONLY, 0);
  EXPECT_GT(rtp_send_data(s, 160, 0, 0, 0, nullptr, payload, sizeof payload, nullptr, 0, 0), 0);
  rtp_done(s);
}

// The data packets waiting on the socket are taken in the order they came, every one of them
// up to the limit of one take (64), whatever number each system call brings; the rest wait
// for the next take.
TEST(RtpSessionReceive, ATakeHandlesEveryWaitingPacketInOrderUpToItsLimit) {
  constexpr uint16_t kLocal = 47400, kRemote = 47500;
  for (const int burst : {1, 7, 8, 9, 20, 64, 70}) {
    Recorder rec;
    rtp *s = rtp_init_if("127.0.0.1", "127.0.0.1", kLocal, kRemote, 16, 1000.0, record, &rec);
    ASSERT_NE(s, nullptr);
    rtp_set_option(s, RTP_OPT_PROMISC, 1);
    rtp_set_option(s, RTP_OPT_PEER_ONLY, 1);
    Sender peer("127.0.0.1", kRemote);
    ASSERT_GE(peer.fd, 0);
    for (int i = 0; i < burst; ++i) {
      Bytes packet = rtptest::rtp_packet(static_cast<uint16_t>(100 + i), 160u * i, kPeer);
      packet.push_back(static_cast<uint8_t>(i));
      ASSERT_TRUE(peer.send(packet, kLocal));
    }
    const int first = rtp_take_data(s), second = rtp_take_data(s), third = rtp_take_data(s);
    EXPECT_EQ(first, std::min(burst, 64)) << burst;
    EXPECT_EQ(second, burst - std::min(burst, 64)) << burst;
    EXPECT_EQ(third, 0) << burst;
    const std::vector<Seen> got = rec.of(RX_RTP);
    ASSERT_EQ(got.size(), static_cast<size_t>(burst));
    for (int i = 0; i < burst; ++i) {
      EXPECT_EQ(got[i].seq, 100 + i) << burst;
      ASSERT_FALSE(got[i].payload.empty());
      EXPECT_EQ(got[i].payload.back(), static_cast<uint8_t>(i)) << burst;
    }
    rtp_done(s);
  }
}
