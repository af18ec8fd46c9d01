// Two sessions on loopback (127.0.0.2 and 127.0.0.3) talking through a relay on 127.0.0.4 that
// drops and delays one direction's data by a known pattern: the packets, the receiver reports
// with their jitter and loss, the report timing, SDES and BYE; and tshark's reading of a
// capture of it all.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtp/rtp.h"
#include "tests/rtp/udp_relay.h"
#include "tests/support/capture_marks.h"
#include "tests/support/need.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kAddrA = "127.0.0.2";
constexpr const char *kAddrB = "127.0.0.3";
constexpr const char *kAddrRelay = "127.0.0.4";
constexpr uint16_t kPortA = 42000;  // RTP; RTCP on 42001
constexpr uint16_t kPortB = 42010;  // RTP; RTCP on 42011
constexpr int kPackets = 150;       // 3 s of 20 ms packets
constexpr int kStep = 160;          // 8000 Hz clock, 20 ms
constexpr int kDelayMs = 10;

// What the relay does to the data A sends: every 10th packet from the 5th is dropped, odd
// packets are held 10 ms.
int shape(int k) {
  if (k % 10 == 4) return -1;
  return k % 2 ? kDelayMs : 0;
}

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Received {
  uint16_t seq;
  uint32_t ts;
  uint8_t pt, marker, first;
  int len;
};

struct Block {
  double at;
  rtcp_rr rr;
};

struct Peer {
  const char *name = "";
  rtp *s = nullptr;
  Clock::time_point t0;
  std::mutex mu;
  std::vector<Received> rx;
  std::vector<Block> blocks;        // report blocks about our own source
  std::vector<double> reports;      // arrival of each compound report of the other side
  std::vector<std::string> notes;
  std::vector<uint32_t> byes;
  int srs = 0;
  std::atomic<bool> stop{false};
  std::thread loop, sender;
};

void on_event(rtp *s, rtp_event *e) {
  Peer *p = static_cast<Peer *>(rtp_get_userdata(s));
  std::lock_guard<std::mutex> lock(p->mu);
  switch (e->type) {
    case RX_RTP: {
      auto *pk = static_cast<rtp_packet *>(e->data);
      p->rx.push_back({pk->seq, pk->ts, pk->pt, pk->marker,
                       static_cast<uint8_t>(pk->data_len > 0 ? pk->data[0] : 0), pk->data_len});
      rtp_packet_free(pk);
      break;
    }
    case RX_RTCP_START:
      p->reports.push_back(since(p->t0));
      break;
    case RX_SR:
      p->srs++;
      break;
    case RX_RR: {
      auto *rr = static_cast<rtcp_rr *>(e->data);
      if (rr->ssrc == rtp_my_ssrc(s)) p->blocks.push_back({since(p->t0), *rr});
      break;
    }
    case RX_SDES: {
      auto *item = static_cast<rtcp_sdes_item *>(e->data);
      if (item->type == RTCP_SDES_NOTE) p->notes.emplace_back(item->data, item->length);
      break;
    }
    case RX_BYE:
      p->byes.push_back(e->ssrc);
      break;
    case RX_APP:
      rtcp_app_free(static_cast<rtcp_app *>(e->data));
      break;
    default:
      break;
  }
}

// Opens a session the way the media engine does.
bool open_peer(Peer *p, const char *local, uint16_t rx, uint16_t tx) {
  p->t0 = Clock::now();
  p->s = rtp_init_if(kAddrRelay, local, rx, tx, 16, 8000, on_event, p);
  if (p->s == nullptr) return false;
  rtp_set_sdes(p->s, rtp_my_ssrc(p->s), RTCP_SDES_NOTE, "Zenvaro RTP", 11);
  rtp_set_option(p->s, RTP_OPT_PROMISC, 0);
  rtp_set_option(p->s, RTP_OPT_WEAK_VALIDATION, 1);
  rtp_set_option(p->s, RTP_OPT_FILTER_MY_PACKETS, 1);
  rtp_set_option(p->s, RTP_OPT_REUSE_PACKET_BUFS, 0);
  return true;
}

// The receive loop of a session thread: reports, receive with a 10 ms time-out, update.
void run_loop(Peer *p) {
  const auto end = Clock::now() + std::chrono::seconds(40);
  for (uint32_t j = 0; !p->stop && Clock::now() < end; ++j) {
    rtp_send_ctrl(p->s, j * kStep, nullptr);
    timeval tv{0, 10000};
    rtp_recv(p->s, &tv, j * kStep);
    rtp_update(p->s);
  }
}

// Sends kPackets packets 20 ms apart; payload byte 0 is the packet's index.
void run_sender(Peer *p, int8_t pt, int marker_every) {
  const auto start = Clock::now();
  uint8_t payload[kStep];
  for (int i = 0; i < kPackets && !p->stop; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
    memset(payload, i, sizeof payload);
    rtp_send_data(p->s, static_cast<uint32_t>(i * kStep), pt, i % marker_every == 0, 0, nullptr,
                  payload, sizeof payload, nullptr, 0, 0);
  }
}

// tshark capturing the test's ports on lo into `file`; stopped by the destructor. It also
// captures marks (datagrams to 127.0.0.1:9, where nobody listens) and prints each captured
// packet's destination port to `shown`: a mark it has printed tells that the capture runs, and
// that the file holds every packet captured before the mark (tshark prints only what it has
// read back from the file).
struct Capture {
  pid_t pid = -1;
  std::string shown;
  bool start(const std::string &file, const std::string &log) {
    shown = file + ".shown";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string f = file;
    const char *argv[] = {"tshark", "-i", "lo", "-f", "udp portrange 42000-42011 or udp dst port 9", "-w",
                          f.c_str(), "-P", "-l", "-T", "fields", "-e", "udp.dstport", nullptr};
    int rc = posix_spawnp(&pid, "tshark", &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid = -1;
      return false;
    }
    // tshark loads its dissectors first: slow on a busy machine.
    return mark_shown(std::chrono::seconds(60));
  }
  // Sends marks until tshark has printed one more than before, bounded by `bound`.
  bool mark_shown(std::chrono::seconds bound) {
    const size_t before = duvra_test::capture_marks_shown(shown, 9);
    const auto end = Clock::now() + bound;
    while (pid > 0 && Clock::now() < end) {
      duvra_test::send_capture_mark(9);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (duvra_test::capture_marks_shown(shown, 9) > before) return true;
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) pid = -1;
    }
    return false;
  }
  // Returns once the file holds every packet the test sent: a mark sent after them was shown.
  bool drain() { return mark_shown(std::chrono::seconds(30)); }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
  }
  ~Capture() { stop(); }
};

// Runs a command and returns its output lines; `status` gets its exit status (-1: not run).
std::vector<std::string> run_lines(const std::string &cmd, int *status) {
  std::vector<std::string> out;
  *status = -1;
  FILE *f = popen(cmd.c_str(), "r");
  if (f == nullptr) return out;
  char line[4096];
  while (fgets(line, sizeof line, f) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  const int rc = pclose(f);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// The jitter a receiver computes (A.8) for the packets the pattern lets through, in clock
// units, when the only variation of transit time is the relay's delay.
double model_jitter() {
  double j = 0;
  int prev = -1;
  for (int k = 0; k < kPackets; ++k) {
    if (shape(k) < 0) continue;
    if (prev >= 0) {
      const double d = std::fabs((shape(k) - shape(prev)) * 8.0);  // ms -> 8000 Hz units
      j += (d - j) / 16;
    }
    prev = k;
  }
  return j;
}

// Arrival times (seconds) and RTP timestamps of one direction's data packets, in order.
using Timeline = std::vector<std::pair<double, uint32_t>>;

// The jitter (A.8) that a receiver of these packets computes when each arrives at its time.
double timeline_jitter(const Timeline &t) {
  double j = 0;
  for (size_t i = 1; i < t.size(); ++i) {
    const double transit = t[i].first * 8000.0 - t[i].second;
    const double prev = t[i - 1].first * 8000.0 - t[i - 1].second;
    j += (std::fabs(transit - prev) - j) / 16;
  }
  return j;
}

Timeline relay_timeline(const std::vector<rtptest::UdpRelay::Forwarded> &log) {
  Timeline t;
  for (const auto &f : log)
    t.emplace_back(std::chrono::duration<double>(f.at.time_since_epoch()).count(), f.rtp_ts);
  return t;
}

}  // namespace

TEST(RtpLoopback, TwoSessionsThroughALossyRelay) {
  char dir_template[] = "/tmp/duvra-rtp-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string cap_file = dir + "/sessions.pcapng";
  Capture capture;
  const bool capturing = capture.start(cap_file, dir + "/capture.log");

  rtptest::UdpRelay relay;
  // A's data and reports to B pass the relay, the data shaped; B's go straight through.
  ASSERT_TRUE(relay.add_leg(kAddrRelay, kPortB, kAddrB, kPortB, shape));
  ASSERT_TRUE(relay.add_leg(kAddrRelay, kPortB + 1, kAddrB, kPortB + 1));
  ASSERT_TRUE(relay.add_leg(kAddrRelay, kPortA, kAddrA, kPortA));
  ASSERT_TRUE(relay.add_leg(kAddrRelay, kPortA + 1, kAddrA, kPortA + 1));
  relay.start(std::chrono::seconds(60));

  Peer a, b;
  a.name = "A";
  b.name = "B";
  ASSERT_TRUE(open_peer(&a, kAddrA, kPortA, kPortB));
  ASSERT_TRUE(open_peer(&b, kAddrB, kPortB, kPortA));
  const uint32_t ssrc_a = rtp_my_ssrc(a.s), ssrc_b = rtp_my_ssrc(b.s);
  a.loop = std::thread(run_loop, &a);
  b.loop = std::thread(run_loop, &b);
  a.sender = std::thread(run_sender, &a, 0, 5);
  b.sender = std::thread(run_sender, &b, 8, kPackets);
  a.sender.join();
  b.sender.join();

  // Wait, bounded, for a report from each side that covers the other's last packet.
  auto covered = [](Peer &p, Peer &other) {
    std::scoped_lock lock(p.mu, other.mu);
    if (other.rx.empty()) return false;
    // Both streams' first packets get through, and so do their last.
    const uint32_t last = static_cast<uint32_t>(other.rx.front().seq) + kPackets - 1;
    for (const auto &blk : p.blocks)
      if (blk.rr.last_seq == last && p.reports.size() >= 2) return true;
    return false;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(25);
  while (Clock::now() < deadline && !(covered(a, b) && covered(b, a)))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // A leaves first; B must see its BYE.
  a.stop = true;
  a.loop.join();
  rtp_send_bye(a.s);
  rtp_done(a.s);
  const auto bye_deadline = Clock::now() + std::chrono::seconds(3);
  auto b_saw_bye = [&] {
    std::lock_guard<std::mutex> lock(b.mu);
    return !b.byes.empty();
  };
  while (Clock::now() < bye_deadline && !b_saw_bye())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  b.stop = true;
  b.loop.join();
  rtp_send_bye(b.s);
  rtp_done(b.s);
  relay.stop();
  const bool drained = capturing && capture.drain();
  capture.stop();
  const std::string tshark = "tshark -r " + cap_file +
                             " -d udp.port==42000,rtp -d udp.port==42010,rtp"
                             " -d udp.port==42001,rtcp -d udp.port==42011,rtcp 2>>" + dir +
                             "/tshark.log";
  int status = -1;

  // When each data packet reached its receiver: the capture's kernel timestamps are the
  // reference; without a capture, the relay's own send times (less exact under load).
  auto timeline = [&](const char *from, const char *to, size_t leg) {
    if (!capturing) return relay_timeline(relay.forwarded(leg));
    Timeline t;
    for (const auto &line : run_lines(tshark + " -Y 'rtp && ip.src==" + from + " && ip.dst==" + to +
                                          "' -T fields -e frame.time_epoch -e rtp.timestamp",
                                      &status)) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      t.emplace_back(strtod(line.c_str(), nullptr),
                     static_cast<uint32_t>(strtoul(line.c_str() + tab + 1, nullptr, 10)));
    }
    return t;
  };
  const double tolerance = capturing ? 4.0 : 25.0;
  const Timeline to_b = timeline(kAddrRelay, kAddrB, 0), to_a = timeline(kAddrRelay, kAddrA, 2);

  // B got A's packets less the dropped ones, in order, with A's fields.
  ASSERT_FALSE(b.rx.empty());
  const uint16_t seq0_a = b.rx.front().seq;
  std::vector<int> got_a;
  for (const auto &r : b.rx) {
    const int i = static_cast<int>(r.ts / kStep);
    got_a.push_back(i);
    EXPECT_EQ(r.ts % kStep, 0u);
    EXPECT_EQ(r.seq, static_cast<uint16_t>(seq0_a + i)) << i;
    EXPECT_EQ(r.pt, 0) << i;
    EXPECT_EQ(r.marker, i % 5 == 0) << i;
    EXPECT_EQ(r.first, static_cast<uint8_t>(i)) << i;
    EXPECT_EQ(r.len, kStep) << i;
  }
  // A sender that runs late can let a held packet fall behind the next one: the order may
  // differ, the set may not.
  std::sort(got_a.begin(), got_a.end());
  std::vector<int> want_a;
  for (int k = 0; k < kPackets; ++k)
    if (shape(k) >= 0) want_a.push_back(k);
  EXPECT_EQ(got_a, want_a);
  EXPECT_EQ(relay.dropped(), kPackets / 10);

  // A got all of B's packets.
  ASSERT_EQ(a.rx.size(), static_cast<size_t>(kPackets));
  const uint16_t seq0_b = a.rx.front().seq;
  for (int i = 0; i < kPackets; ++i) {
    EXPECT_EQ(a.rx[i].ts, static_cast<uint32_t>(i * kStep));
    EXPECT_EQ(a.rx[i].seq, static_cast<uint16_t>(seq0_b + i));
    EXPECT_EQ(a.rx[i].pt, 8);
    EXPECT_EQ(a.rx[i].marker, i == 0);
  }

  // B's final report on A's stream: the dropped packets and the jitter of the delay pattern.
  const uint32_t last_a = static_cast<uint32_t>(seq0_a) + kPackets - 1;
  const Block *final_on_a = nullptr;
  for (const auto &blk : a.blocks)
    if (blk.rr.last_seq == last_a) final_on_a = &blk;
  ASSERT_NE(final_on_a, nullptr) << "no report covered A's last packet";
  EXPECT_EQ(final_on_a->rr.total_lost, kPackets / 10);
  ASSERT_EQ(to_b.size(), want_a.size());
  const double want_jitter = timeline_jitter(to_b);
  EXPECT_NEAR(final_on_a->rr.jitter, want_jitter, tolerance);
  // The pattern alone makes model_jitter(); a loaded machine only adds to it, mostly.
  EXPECT_GT(want_jitter, model_jitter() - 15) << "the relay did not delay as it should";


  // A's final report on B's stream: nothing lost, next to no jitter.
  const uint32_t last_b = static_cast<uint32_t>(seq0_b) + kPackets - 1;
  const Block *final_on_b = nullptr;
  for (const auto &blk : b.blocks)
    if (blk.rr.last_seq == last_b) final_on_b = &blk;
  ASSERT_NE(final_on_b, nullptr) << "no report covered B's last packet";
  EXPECT_EQ(final_on_b->rr.total_lost, 0);
  ASSERT_EQ(to_a.size(), static_cast<size_t>(kPackets));
  const double want_jitter_b = timeline_jitter(to_a);
  EXPECT_NEAR(final_on_b->rr.jitter, want_jitter_b, tolerance);
  printf("jitter of A's stream at B: %u (from the arrival times %.1f, pattern alone %.1f); "
         "of B's stream at A: %u (%.1f)\n",
         final_on_a->rr.jitter, want_jitter, model_jitter(), final_on_b->rr.jitter, want_jitter_b);

  // Report timing: the first within the halved minimum interval, the next ones 5 s apart give
  // or take the randomisation ([0.5, 1.5] x Td / (e - 3/2)), plus the loop's own granularity.
  for (Peer *p : {&a, &b}) {
    ASSERT_GE(p->reports.size(), 2u) << p->name;
    EXPECT_LE(p->reports[0], 3.08 + 0.5) << p->name;
    EXPECT_GE(p->reports[0], 1.02 - 0.1) << p->name;
    for (size_t i = 1; i < p->reports.size(); ++i) {
      const double gap = p->reports[i] - p->reports[i - 1];
      // A's BYE goes out at once, so the last gap B sees may be short.
      if (i + 1 == p->reports.size() && p == &b) continue;
      EXPECT_GE(gap, 2.05 - 0.3) << p->name << " report " << i;
      EXPECT_LE(gap, 6.16 + 0.5) << p->name << " report " << i;
    }
    EXPECT_GE(p->srs, 1) << p->name << ": both send data, so both send SRs";
    ASSERT_FALSE(p->notes.empty()) << p->name;
    EXPECT_EQ(p->notes[0], "Zenvaro RTP");
  }
  EXPECT_EQ(b.byes, std::vector<uint32_t>{ssrc_a});

  // tshark reads the capture: RTP and RTCP on the agreed ports, nothing malformed.
  if (!capturing) std::filesystem::remove_all(dir);
  DUVRA_NEED(capturing, "a capture on lo by tshark (the right to capture)");
  ASSERT_TRUE(drained) << "tshark showed no mark sent after the sessions; see " << dir << "/capture.log";
  const auto bad = run_lines(tshark + " -Y '_ws.malformed || _ws.expert.severity == error'"
                                      " -T fields -e frame.number",
                             &status);
  ASSERT_EQ(status, 0) << "tshark did not run; see " << dir << "/tshark.log";
  EXPECT_TRUE(bad.empty()) << bad.size() << " malformed or erroneous frames, first " << bad[0];

  std::map<uint32_t, int> rtp_frames;
  for (const auto &line : run_lines(tshark + " -Y rtp -T fields -e rtp.ssrc", &status))
    rtp_frames[static_cast<uint32_t>(strtoul(line.c_str(), nullptr, 16))]++;
  // Every data packet twice (sender to relay, relay to receiver) less those the relay dropped.
  EXPECT_EQ(rtp_frames[ssrc_a], 2 * kPackets - kPackets / 10);
  EXPECT_EQ(rtp_frames[ssrc_b], 2 * kPackets);

  int compounds = 0, notes = 0, byes = 0;
  for (const auto &line : run_lines(tshark + " -Y rtcp -T fields -E 'separator=|' -e rtcp.pt"
                                              " -e rtcp.sdes.text",
                                    &status)) {
    // rtcp.pt lists the packet types of the compound, e.g. "200,202|duvra@127.0.0.2,Zenvaro RTP"
    const std::string types = line.substr(0, line.find('|'));
    if ((types.rfind("200,202", 0) == 0 || types.rfind("201,202", 0) == 0)) ++compounds;
    if (line.find("Zenvaro RTP") != std::string::npos) ++notes;
    if (types.find("203") != std::string::npos) ++byes;
  }
  EXPECT_GE(compounds, 4) << "compound reports (SR or RR, then SDES) in the capture";
  EXPECT_EQ(notes, compounds) << "every report carries the NOTE";
  EXPECT_GE(byes, 2) << "both BYEs";
  if (!HasFailure()) std::filesystem::remove_all(dir);
}
