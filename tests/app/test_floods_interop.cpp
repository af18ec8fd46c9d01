// The phone as its user runs it (direct dialling, on a host of its own on the veth hub)
// under floods from one peer. Thousands of small MESSAGEs as fast as the peer can send
// them: the phone answers every one it reads (200, or 486 once the messages waiting for its
// window reach their bound), an INVITE sent right after the flood rings within a few
// seconds, and its resident memory stays within a few MB of where it started. Hundreds of
// RTP sources from another port of the caller's address during a call: when the caller
// then changes its SSRC, the phone still takes its media and the call does not end on the
// RTP time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "app/state.h"
#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/support/interop.h"
#include "tests/support/phone_peer.h"
#include "tests/support/temp_root.h"
#include "tests/support/veth_net.h"

namespace {

using Clock = std::chrono::steady_clock;
using duvra_test::UdpProbe;
using duvra_test::sip_status_of;

constexpr const char* kAddressTest = "10.0.9.2";
constexpr const char* kPhone = "10.0.9.3";
constexpr int kFloodMessages = 5000;

// Resident memory of a process in kB, 0 when it cannot be read.
long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::string CallIdOf(const std::string& text) {
  const size_t at = text.find("\r\nCall-ID: ");
  if (at == std::string::npos) return "";
  const size_t end = text.find("\r\n", at + 2);
  return text.substr(at + 11, end - at - 11);
}

std::string Request(const char* method, int port, const std::string& id, const std::string& body,
                    const char* type) {
  return std::string(method) + " sip:1004@" + kPhone + " SIP/2.0\r\nVia: SIP/2.0/UDP " + kAddressTest + ":" +
         std::to_string(port) + ";branch=z9hG4bK-" + id + "\r\nMax-Forwards: 70\r\nFrom: <sip:peer@" +
         kAddressTest + ">;tag=t" + id + "\r\nTo: <sip:1004@" + kPhone + ">\r\nCall-ID: " + id +
         "\r\nCSeq: 1 " + method + "\r\nContact: <sip:peer@" + kAddressTest + ":" + std::to_string(port) +
         ">\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class Floods : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(veth_net_entered() || veth_net_enter(&why)) << why;
    ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:0a:09:02", std::string(kAddressTest) + "/24"}, {"peer0", "", ""}));
    phone_.bin = std::string(DUVRA_BINARY_DIR) + "/bin";
    phone_.folder = temp_.root() + "/../phone";
    phone_.user = "1004";
    phone_.adapter = {"eth0", "02:00:00:0a:09:03", std::string(kPhone) + "/24"};
    // A sanitised phone keeps freed memory in quarantine for a while, which would count as
    // growth here: it reuses freed memory at once, as a phone without the sanitiser does.
    const char* asan = std::getenv("ASAN_OPTIONS");
    temp_.SetEnv("ASAN_OPTIONS", (std::string(asan ? asan : "") +
                                  ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str());
    ASSERT_TRUE(phone_peer_host_add(&phone_, &why)) << why;
    ASSERT_EQ(veth_run({interop_find_program("ip"), "link", "set", "peer0", "master", VETH_HUB_BRIDGE}), 0);
    ASSERT_TRUE(veth_wait_running("eth0", true));
    ASSERT_TRUE(phone_peer_start(&phone_, "", "", kAddressTest, &why)) << why;
  }
  void TearDown() override {
    if (!phone_peer_stop(&phone_))
      ADD_FAILURE() << "the phone did not end on WM_CLOSE:\n" << phone_peer_log(phone_);
    veth_link_del("eth0");
  }
  TempRoot temp_;
  PhonePeer phone_;
};

TEST_F(Floods, AMessageFloodLeavesCallsAnsweredAndMemoryFlat) {
  UdpProbe peer;
  ASSERT_TRUE(peer.open(kAddressTest, 5070));
  // One message first, so what a first message loads is in the starting figure.
  ASSERT_TRUE(peer.send_to(Request("MESSAGE", 5070, "first", "hello", "text/plain"), kPhone, 5060));
  EXPECT_EQ(sip_status_of(peer.receive(10000)), 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the window shows it
  const long before = ResidentKb(phone_.process.pid);
  ASSERT_GT(before, 0);

  std::map<int, int> answers;  // status -> count
  auto drain = [&](int wait_ms) {
    for (std::string r = peer.receive(wait_ms); !r.empty(); r = peer.receive(wait_ms)) ++answers[sip_status_of(r)];
  };
  const auto flood_start = Clock::now();
  for (int i = 0; i < kFloodMessages; ++i) {
    peer.send_to(Request("MESSAGE", 5070, "m" + std::to_string(i), "hello " + std::to_string(i), "text/plain"),
                 kPhone, 5060);
    if (i % 100 == 99) drain(0);
  }
  const double flood_s = std::chrono::duration<double>(Clock::now() - flood_start).count();

  // A call right after the flood: it rings within a few seconds.
  UdpProbe caller;
  ASSERT_TRUE(caller.open(kAddressTest, 5072));
  const std::string sdp = std::string("v=0\r\no=peer 1 1 IN IP4 ") + kAddressTest + "\r\ns=-\r\nc=IN IP4 " +
                          kAddressTest + "\r\nt=0 0\r\nm=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  const auto sent = Clock::now();
  ASSERT_TRUE(caller.send_to(Request("INVITE", 5072, "call-after-flood", sdp, "application/sdp"), kPhone, 5060));
  double ringing_s = -1;
  for (int i = 0; i < 600 && ringing_s < 0; ++i) {
    const std::string r = caller.receive(100);
    drain(0);
    if (sip_status_of(r) == 180 && CallIdOf(r) == "call-after-flood")
      ringing_s = std::chrono::duration<double>(Clock::now() - sent).count();
    if (Clock::now() - sent > std::chrono::seconds(60)) break;
  }
  drain(1000);
  const long after = ResidentKb(phone_.process.pid);
  int other = 0;
  for (auto [status, count] : answers)
    if (status != 200 && status != 486) other += count;
  std::printf("flood: %d MESSAGEs sent in %.2f s; answered 200: %d, 486: %d, other: %d; INVITE rang after %.3f s; "
              "resident %ld kB before, %ld kB after\n",
              kFloodMessages, flood_s, answers[200], answers[486], other, ringing_s, before, after);
  EXPECT_GE(ringing_s, 0.0) << "the INVITE after the flood never rang:\n" << phone_peer_log(phone_);
  EXPECT_LT(ringing_s, 5.0);
  EXPECT_GE(answers[200], 8);
  EXPECT_GT(answers[486], 0) << "no message was refused while the window was behind";
  EXPECT_LT(after - before, 16 * 1024) << "resident memory grew from " << before << " kB to " << after << " kB";
  // The phone still answers and is not stuck behind the flood.
  EXPECT_TRUE(sip_options_answered(kAddressTest, kPhone));
}

}  // namespace

namespace {

std::string HeaderLine(const std::string& text, const char* name) {
  const std::string key = std::string("\r\n") + name + ": ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const size_t end = text.find("\r\n", at + 2);
  return text.substr(at + 2, end - at - 2);
}

std::string RtpPacket(uint16_t seq, uint32_t ts, uint32_t ssrc) {
  std::string p(12 + 160, '\xff');  // PCMU silence
  p[0] = static_cast<char>(0x80);
  p[1] = 0;
  p[2] = static_cast<char>(seq >> 8);
  p[3] = static_cast<char>(seq);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<char>(ts >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
  return p;
}

}  // namespace

TEST_F(Floods, AnSsrcFloodFromAnotherPortDoesNotDeafenTheCall) {
  UdpProbe caller, media, fake;
  ASSERT_TRUE(caller.open(kAddressTest, 5072));
  ASSERT_TRUE(media.open(kAddressTest, 6000));
  ASSERT_TRUE(fake.open(kAddressTest, 6010));
  const std::string sdp = std::string("v=0\r\no=peer 1 1 IN IP4 ") + kAddressTest + "\r\ns=-\r\nc=IN IP4 " +
                          kAddressTest + "\r\nt=0 0\r\nm=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  const std::string invite = Request("INVITE", 5072, "ssrc-call", sdp, "application/sdp");
  ASSERT_TRUE(caller.send_to(invite, kPhone, 5060));
  bool ringing = false;
  for (int i = 0; i < 300 && !ringing; ++i) ringing = sip_status_of(caller.receive(100)) == 180;
  ASSERT_TRUE(ringing) << phone_peer_log(phone_);
  ASSERT_TRUE(phone_peer_post(phone_, os::WM_COMMAND, QXCMD_DIAL, QX_CALL_VOIP));  // its TALK key
  std::string ok;
  for (int i = 0; i < 300 && sip_status_of(ok) != 200; ++i) ok = caller.receive(100);
  ASSERT_EQ(sip_status_of(ok), 200) << phone_peer_log(phone_);
  const size_t m = ok.find("m=audio ");
  ASSERT_NE(m, std::string::npos) << ok;
  const int phone_port = std::atoi(ok.c_str() + m + 8);
  ASSERT_GT(phone_port, 0);
  const std::string ack = std::string("ACK sip:1004@") + kPhone + " SIP/2.0\r\nVia: SIP/2.0/UDP " + kAddressTest +
                          ":5072;branch=z9hG4bK-ssrc-ack\r\nMax-Forwards: 70\r\n" + HeaderLine(ok, "From") + "\r\n" +
                          HeaderLine(ok, "To") + "\r\nCall-ID: ssrc-call\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
  ASSERT_TRUE(caller.send_to(ack, kPhone, 5060));

  // The caller's media, paced at 20 ms; any BYE of the phone meanwhile is noted.
  bool bye = false;
  uint16_t seq = 100;
  uint32_t ts = 0;
  auto stream = [&](uint32_t ssrc, int packets) {
    auto next = Clock::now();
    for (int k = 0; k < packets && !bye; ++k) {
      media.send_to(RtpPacket(seq++, ts += 160, ssrc), kPhone, phone_port);
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
      for (std::string r = caller.receive(0); !r.empty(); r = caller.receive(0)) bye = bye || r.rfind("BYE ", 0) == 0;
    }
  };
  stream(0x11110000, 100);
  const long before = ResidentKb(phone_.process.pid);
  // 300 sources of two packets in sequence each, from another port of the caller's address.
  for (uint32_t i = 0; i < 300; ++i)
    for (uint16_t q = 1; q <= 2; ++q) fake.send_to(RtpPacket(q, 160u * q, 0xbad00000 + i), kPhone, phone_port);
  // The caller changes its SSRC (a media server, a transfer) and talks on for twice the
  // phone's RTP time-out (5 s).
  stream(0x22220000, 500);
  const long after = ResidentKb(phone_.process.pid);
  // A second call meanwhile is refused busy at once.
  UdpProbe second;
  ASSERT_TRUE(second.open(kAddressTest, 5074));
  const auto sent = Clock::now();
  ASSERT_TRUE(second.send_to(Request("INVITE", 5074, "second-call", sdp, "application/sdp"), kPhone, 5060));
  double busy_s = -1;
  for (int i = 0; i < 300 && busy_s < 0; ++i)
    if (sip_status_of(second.receive(100)) == 486) busy_s = std::chrono::duration<double>(Clock::now() - sent).count();
  std::printf("ssrc flood: 300 sources from another port; the call %s; second INVITE refused 486 after %.3f s; "
              "resident %ld kB before, %ld kB after\n",
              bye ? "was ended by the phone" : "went on", busy_s, before, after);
  EXPECT_FALSE(bye) << "the phone ended the call: the caller's new source was not taken\n" << phone_peer_log(phone_);
  EXPECT_GE(busy_s, 0.0);
  EXPECT_LT(after - before, 16 * 1024);
  const std::string hangup = std::string("BYE sip:1004@") + kPhone + " SIP/2.0\r\nVia: SIP/2.0/UDP " + kAddressTest +
                             ":5072;branch=z9hG4bK-ssrc-bye\r\nMax-Forwards: 70\r\n" + HeaderLine(ok, "From") +
                             "\r\n" + HeaderLine(ok, "To") + "\r\nCall-ID: ssrc-call\r\nCSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n";
  caller.send_to(hangup, kPhone, 5060);
}
