// RTP sessions: sockets, the source table, delivery of received packets and reports to the
// callback, the sender's counters and the RTCP report schedule.
#include "rtp/session.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtp/interval.h"
#include "rtp/source.h"
#include "rtp/wire.h"

namespace {

constexpr size_t kMaxDatagram = 65536;
constexpr size_t kMaxSendPacket = 65507;  // largest UDP payload over IPv4
constexpr size_t kReportCap = 1400;       // a compound report stays below a usual MTU
constexpr size_t kMaxSources = 256;       // bounds what hostile traffic can make us keep
constexpr int kMaxDatagramsPerRecv = 64;
// Datagrams taken in one system call: a packet time's worth waiting on a socket is taken with
// one call, which also finds the socket empty.
constexpr int kDatagramsPerCall = 8;
constexpr double kByeHoldSeconds = 2.0;   // a source that said BYE is kept for stray packets
constexpr double kUdpIpOverhead = 28.0;
constexpr uint32_t kNtpUnixOffset = 2208988800u;

struct Source {
  uint32_t ssrc = 0;
  rtpsrc::SeqState seq{};
  bool have_rtp = false;      // sequence state started
  bool rtcp_heard = false;
  bool sender = false;        // sent valid data lately
  bool fresh = false;         // counted data since our last report
  double last_heard = 0;
  double last_rtp = 0;
  bool bye = false;
  double bye_time = 0;
  bool have_sr = false;
  uint32_t sr_mid = 0;        // middle 32 bits of its last SR's NTP time
  double sr_arrival = 0;
  std::string cname;
};

struct Counters {
  std::atomic<uint64_t> rtp_received{0}, rtp_invalid{0}, rtp_delivered{0}, rtp_not_validated{0},
      rtcp_received{0}, rtcp_invalid{0}, own_dropped{0}, source_table_full{0}, rtp_sent{0},
      rtcp_sent{0}, foreign_dropped{0}, wakes{0};
};

uint32_t static_clock(uint8_t pt) {
  switch (pt) {
    case 6: return 16000;
    case 10: case 11: return 44100;
    case 16: return 11025;
    case 17: return 22050;
    case 14: case 25: case 26: case 28: case 31: case 32: case 33: case 34: return 90000;
    default: return 8000;
  }
}

uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

uint32_t random32() {
  uint32_t v = 0;
  if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    v = static_cast<uint32_t>(now_ns() * 2654435761u) ^ static_cast<uint32_t>(getpid());
  }
  return v;
}

}  // namespace

struct rtp {
  int rtp_fd = -1;
  int rtcp_fd = -1;
  int wake_fd = -1;  // eventfd: rtp_wake counts it up, rtp_recv reads it empty
  sockaddr_in rtp_dst{};
  sockaddr_in rtcp_dst{};
  in_addr local{};        // the address both sockets are bound to (INADDR_ANY: every address)
  std::atomic<bool> connected{false};  // both sockets connected to the peer's ports (connect_to_peer)
  uint16_t rx_port = 0;
  rtp_callback callback = nullptr;
  void *userdata = nullptr;
  double rtcp_bw = 0;
  uint32_t my_ssrc = 0;

  bool promisc = false;
  bool weak = false;
  bool filter_own = false;
  bool reuse = false;
  bool peer_only = false;
  bool take_data = false;  // data packets are read by rtp_take_data, not by rtp_recv

  // Receive state (the source table, the report schedule): held by whatever reads or
  // changes it, since rtp_take_data may run on another thread than the session's. Recursive:
  // a callback may run rtp_update.
  std::recursive_mutex rx_mu;

  std::string sdes[9];  // own items by type; [1] is the CNAME
  uint32_t clock[128]{};
  std::unordered_map<uint32_t, Source> sources;

  // Sender state: written by rtp_send_data, read by the report builder.
  std::mutex send_mu;
  uint16_t seq = 0;
  uint32_t pcount = 0;
  uint32_t bcount = 0;
  bool ever_sent = false;
  std::vector<uint8_t> send_buf;

  // Report schedule.
  double tp = 0;
  double tn = 0;
  int pmembers = 1;
  bool initial = true;
  double avg_rtcp_size = 0;
  bool ever_sent_rtcp = false;
  uint32_t pcount_prev1 = 0;  // packet count at the last report
  uint32_t pcount_prev2 = 0;  // ... and at the one before
  uint64_t rng = 0;

  Counters counters;
  // kDatagramsPerCall buffers of kMaxDatagram, left unwritten until a datagram fills one, so
  // only the pages datagrams reach take memory.
  std::unique_ptr<uint8_t[]> rx_buf;
  std::vector<uint8_t> reuse_buf;
};

namespace {

double seconds(uint64_t ns) { return static_cast<double>(ns) / 1e9; }

double random01(rtp *s) {
  // xorshift64*: only spreads report times, needs no strength.
  s->rng ^= s->rng >> 12;
  s->rng ^= s->rng << 25;
  s->rng ^= s->rng >> 27;
  uint64_t v = s->rng * 2685821657736338717ull;
  return static_cast<double>(v >> 11) / 9007199254740992.0;
}

void raise(rtp *s, uint32_t ssrc, rtp_event_type type, void *data, const timeval *tv) {
  if (s->callback == nullptr) return;
  rtp_event e{ssrc, type, data, tv};
  s->callback(s, &e);
}

int members(const rtp *s) {
  int n = 1;
  for (const auto &kv : s->sources) {
    const Source &src = kv.second;
    if (src.bye) continue;
    if (src.rtcp_heard || (src.have_rtp && src.seq.probation == 0)) ++n;
  }
  return n;
}

int remote_senders(const rtp *s) {
  int n = 0;
  for (const auto &kv : s->sources)
    if (kv.second.sender && !kv.second.bye) ++n;
  return n;
}

bool we_sent(rtp *s) {
  std::lock_guard<std::mutex> lock(s->send_mu);
  return s->pcount != s->pcount_prev2;
}

double td_now(rtp *s, bool initial) {
  const bool ws = we_sent(s);
  return rtpint::deterministic_interval(members(s), remote_senders(s) + (ws ? 1 : 0), s->rtcp_bw,
                                        ws, s->avg_rtcp_size, initial);
}

// Finds or adds a source. A full table makes room by dropping the source heard least
// recently, one not yet validated first, so sources that sent a few packets and fell silent
// never keep out a new source of the peer (a media server or a transfer changes the SSRC);
// a source heard at this very time is never dropped. nullptr when nothing can go.
Source *lookup(rtp *s, uint32_t ssrc, double now, bool *created, const timeval *tv) {
  *created = false;
  auto it = s->sources.find(ssrc);
  if (it != s->sources.end()) return &it->second;
  if (s->sources.size() >= kMaxSources) {
    s->counters.source_table_full++;
    auto victim = s->sources.end();
    bool victim_valid = true;
    for (auto v = s->sources.begin(); v != s->sources.end(); ++v) {
      const Source &src = v->second;
      if (src.last_heard >= now) continue;
      const bool valid = src.rtcp_heard || (src.have_rtp && src.seq.probation == 0);
      if (victim == s->sources.end() || (victim_valid && !valid) ||
          (valid == victim_valid && src.last_heard < victim->second.last_heard)) {
        victim = v;
        victim_valid = valid;
      }
    }
    if (victim == s->sources.end()) return nullptr;
    const uint32_t gone = victim->first;
    s->sources.erase(victim);
    raise(s, gone, SOURCE_DELETED, nullptr, tv);
  }
  Source &src = s->sources[ssrc];
  src.ssrc = ssrc;
  src.last_heard = now;
  *created = true;
  return &src;
}

uint32_t arrival_units(uint64_t ns, uint32_t hz) {
  const uint64_t sec = ns / 1000000000ull;
  const uint64_t frac = ns % 1000000000ull;
  return static_cast<uint32_t>(sec * hz + frac * hz / 1000000000ull);
}

void deliver_rtp(rtp *s, const rtpwire::RtpView &v, const uint8_t *buf, size_t len,
                 const timeval *tv) {
  rtp_packet *p = nullptr;
  uint8_t *copy = nullptr;
  if (s->reuse) {
    if (s->reuse_buf.size() < sizeof(rtp_packet) + kMaxDatagram)
      s->reuse_buf.resize(sizeof(rtp_packet) + kMaxDatagram);
    p = reinterpret_cast<rtp_packet *>(s->reuse_buf.data());
  } else {
    p = static_cast<rtp_packet *>(malloc(sizeof(rtp_packet) + len));
    if (p == nullptr) return;
  }
  copy = reinterpret_cast<uint8_t *>(p) + sizeof(rtp_packet);
  memcpy(copy, buf, len);
  *p = rtp_packet{};
  p->version = v.version;
  p->padding = v.padding;
  p->extension = v.extension;
  p->cc = v.cc;
  p->marker = v.marker;
  p->pt = v.pt;
  p->seq = v.seq;
  p->ts = v.ts;
  p->ssrc = v.ssrc;
  memcpy(p->csrc, v.csrc, sizeof p->csrc);
  p->data = copy + (v.payload - buf);
  p->data_len = static_cast<int>(v.payload_len);
  p->extn_type = v.extn_type;
  p->extn_len = v.extn_len;
  p->extn = v.extn ? copy + (v.extn - buf) : nullptr;
  p->library_owned = s->reuse ? 1 : 0;
  s->counters.rtp_delivered++;
  if (s->callback == nullptr) {
    rtp_packet_free(p);
    return;
  }
  raise(s, v.ssrc, RX_RTP, p, tv);
}

void handle_rtp(rtp *s, const uint8_t *buf, size_t len, uint64_t arrival_ns, const timeval *tv) {
  s->counters.rtp_received++;
  rtpwire::RtpView v{};
  if (rtpwire::parse_rtp(buf, len, &v) != rtpwire::kOk) {
    s->counters.rtp_invalid++;
    return;
  }
  if (v.ssrc == s->my_ssrc && s->filter_own) {
    s->counters.own_dropped++;
    return;
  }
  const double now = seconds(arrival_ns);
  bool created = false;
  Source *src = lookup(s, v.ssrc, now, &created, tv);
  if (src == nullptr) return;
  if (created) {
    raise(s, v.ssrc, SOURCE_CREATED, nullptr, tv);
    // The callback may have run rtp_update; look the source up again.
    auto it = s->sources.find(v.ssrc);
    if (it == s->sources.end()) return;
    src = &it->second;
  }
  src->last_heard = now;

  bool counted;
  if (!src->have_rtp) {
    rtpsrc::init_source(&src->seq, v.seq, s->weak ? 1 : 2);
    src->have_rtp = true;
  }
  counted = rtpsrc::update_seq(&src->seq, v.seq);
  if (counted) {
    rtpsrc::update_jitter(&src->seq, arrival_units(arrival_ns, s->clock[v.pt]), v.ts);
    src->sender = true;
    src->fresh = true;
    src->last_rtp = now;
  }
  if (!counted && !s->promisc) {
    s->counters.rtp_not_validated++;
    return;
  }
  deliver_rtp(s, v, buf, len, tv);
}

void reconsider_after_bye(rtp *s, double now) {
  const int m = members(s);
  if (m < s->pmembers && s->pmembers > 0) {
    const double f = static_cast<double>(m) / s->pmembers;
    s->tn = now + f * (s->tn - now);
    s->tp = now - f * (now - s->tp);
    s->pmembers = m;
  }
}

void handle_rtcp(rtp *s, const uint8_t *buf, size_t len, uint64_t arrival_ns, const timeval *tv) {
  using namespace rtpwire;
  s->counters.rtcp_received++;
  RtcpCompound c;
  if (parse_rtcp(buf, len, &c) != kOk) {
    s->counters.rtcp_invalid++;
    return;
  }
  // The first packet is an SR or RR, so it names the sender of the compound.
  const uint32_t sender = get32(c.parts[0].body);
  if (sender == s->my_ssrc && s->filter_own) {
    s->counters.own_dropped++;
    return;
  }
  const double now = seconds(arrival_ns);
  s->avg_rtcp_size = rtpint::update_avg_size(s->avg_rtcp_size, static_cast<double>(len) + kUdpIpOverhead);
  bool created = false;
  Source *src = lookup(s, sender, now, &created, tv);
  if (src == nullptr) return;
  src->rtcp_heard = true;
  src->last_heard = now;
  if (created) raise(s, sender, SOURCE_CREATED, nullptr, tv);

  const RtcpCompound &parts = c;
  raise(s, sender, RX_RTCP_START, nullptr, tv);
  bool bye_seen = false;
  for (int i = 0; i < parts.n; ++i) {
    const RtcpPart &p = parts.parts[i];
    switch (p.pt) {
      case kRtcpSr:
      case kRtcpRr: {
        uint32_t reporter;
        if (p.pt == kRtcpSr) {
          SenderInfo si{};
          decode_sr(p, &si);
          reporter = si.ssrc;
          bool cr = false;
          Source *r = lookup(s, reporter, now, &cr, tv);
          if (r != nullptr && cr) {
            raise(s, reporter, SOURCE_CREATED, nullptr, tv);
            auto it = s->sources.find(reporter);
            r = it == s->sources.end() ? nullptr : &it->second;
          }
          if (r != nullptr) {
            r->rtcp_heard = true;
            r->last_heard = now;
            r->have_sr = true;
            r->sr_mid = (si.ntp_sec << 16) | (si.ntp_frac >> 16);
            r->sr_arrival = now;
          }
          rtcp_sr sr{si.ssrc, si.ntp_sec, si.ntp_frac, si.rtp_ts, si.pcount, si.bcount};
          raise(s, reporter, RX_SR, &sr, tv);
        } else {
          reporter = decode_rr_ssrc(p);
        }
        if (p.count == 0) raise(s, reporter, RX_RR_EMPTY, nullptr, tv);
        for (int b = 0; b < p.count; ++b) {
          ReportBlock rb = decode_block(p, b);
          rtcp_rr rr{rb.ssrc, rb.fract_lost, rb.total_lost, rb.last_seq, rb.jitter, rb.lsr, rb.dlsr};
          raise(s, reporter, RX_RR, &rr, tv);
        }
        break;
      }
      case kRtcpSdes:
        for_each_sdes(p, [&](uint32_t ssrc, uint8_t type, const uint8_t *data, uint8_t n) {
          rtcp_sdes_item item{};
          item.type = type;
          item.length = n;
          memcpy(item.data, data, n);
          item.data[n] = 0;
          if (type == RTCP_SDES_CNAME) {
            auto it = s->sources.find(ssrc);
            if (it != s->sources.end()) it->second.cname.assign(item.data, n);
          }
          raise(s, ssrc, RX_SDES, &item, tv);
        });
        break;
      case kRtcpBye: {
        const uint8_t *reason = nullptr;
        size_t rlen = 0;
        bye_reason(p, &reason, &rlen);
        rtcp_bye bye{};
        bye.reason_length = static_cast<uint8_t>(rlen);
        if (rlen > 0) memcpy(bye.reason, reason, rlen);
        bye.reason[rlen] = 0;
        for (int b = 0; b < p.count; ++b) {
          const uint32_t who = bye_ssrc(p, b);
          auto it = s->sources.find(who);
          if (it != s->sources.end() && !it->second.bye) {
            it->second.bye = true;
            it->second.bye_time = now;
            bye_seen = true;
          }
          raise(s, who, RX_BYE, &bye, tv);
        }
        break;
      }
      case kRtcpApp: {
        const size_t data_len = p.body_len - 8;
        rtcp_app *app = static_cast<rtcp_app *>(malloc(sizeof(rtcp_app) + data_len));
        if (app == nullptr) break;
        app->subtype = p.count;
        app->ssrc = get32(p.body);
        memcpy(app->name, p.body + 4, 4);
        app->data = reinterpret_cast<uint8_t *>(app) + sizeof(rtcp_app);
        if (data_len > 0) memcpy(app->data, p.body + 8, data_len);
        app->data_len = static_cast<int>(data_len);
        if (s->callback == nullptr) {
          rtcp_app_free(app);
        } else {
          raise(s, app->ssrc, RX_APP, app, tv);
        }
        break;
      }
      default:
        break;  // other packet types (feedback, extended reports) are not used here
    }
  }
  raise(s, sender, RX_RTCP_FINISH, nullptr, tv);
  if (bye_seen) reconsider_after_bye(s, now);
}

bool make_socket(const in_addr &local, uint16_t port, int ttl, int *out) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr = local;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return false;
  }
  setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  // The kernel stamps each datagram as it arrives, so jitter does not count the time a
  // datagram waited for this thread.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  *out = fd;
  return true;
}

// Addresses are numeric: a name lookup could block the media thread for seconds.
bool parse_address(const char *text, in_addr *out) {
  return text != nullptr && *text != 0 && inet_pton(AF_INET, text, out) == 1;
}

rtp *new_session(rtp_callback callback, void *userdata) {
  rtp *s = new rtp;
  s->callback = callback;
  s->userdata = userdata;
  s->my_ssrc = random32();
  s->seq = static_cast<uint16_t>(random32());
  s->rng = (static_cast<uint64_t>(random32()) << 32) | random32() | 1;
  for (int pt = 0; pt < 128; ++pt) s->clock[pt] = static_clock(static_cast<uint8_t>(pt));
  s->sdes[RTCP_SDES_CNAME] = "duvra@localhost";
  return s;
}

void schedule_first_report(rtp *s) {
  // Probable size of our first report: RR, SDES chunk with the CNAME, headers.
  s->avg_rtcp_size = kUdpIpOverhead + 8 + 8 + 4 + static_cast<double>(s->sdes[1].size());
  const double now = rtp_monotonic_seconds();
  s->tp = now;
  s->pmembers = 1;
  s->initial = true;
  s->tn = now + rtpint::randomised_interval(td_now(s, true), random01(s));
}

// The SDES chunk for our own source: CNAME first, the other items that are set, as room allows.
void write_sdes(rtp *s, rtpwire::Writer &w, size_t reserve) {
  const size_t start = w.len;
  w.u32(0);  // header, filled below
  w.u32(s->my_ssrc);
  for (int type = RTCP_SDES_CNAME; type <= RTCP_SDES_PRIV; ++type) {
    const std::string &v = s->sdes[type];
    if (v.empty()) continue;
    const size_t item = 2 + v.size();
    // Room for this item, the END octet and padding, and what the caller still needs.
    if (w.len + item + 4 + reserve > w.cap) continue;
    w.u8(static_cast<uint8_t>(type));
    w.u8(static_cast<uint8_t>(v.size()));
    w.bytes(reinterpret_cast<const uint8_t *>(v.data()), v.size());
  }
  w.u8(0);
  w.pad4();
  if (!w.ok) return;
  const size_t words = (w.len - start) / 4 - 1;
  w.buf[start] = 0x80 | 1;
  w.buf[start + 1] = rtpwire::kRtcpSdes;
  rtpwire::put16(w.buf + start + 2, static_cast<uint16_t>(words));
}

void ntp_now(uint32_t *sec, uint32_t *frac) {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  *sec = static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) + kNtpUnixOffset);
  *frac = static_cast<uint32_t>((static_cast<uint64_t>(t.tv_nsec) << 32) / 1000000000ull);
}

}  // namespace

double rtp_monotonic_seconds() { return seconds(now_ns()); }

rtp *rtp_init_unbound(rtp_callback callback, void *userdata) {
  rtp *s = new_session(callback, userdata);
  s->rtcp_bw = 500;
  schedule_first_report(s);
  return s;
}

rtp *rtp_init_if(const char *addr, const char *iface, uint16_t rx_port, uint16_t tx_port, int ttl,
                 double rtcp_bw, rtp_callback callback, void *userdata) {
  // RTCP takes the port after each RTP port, so the last port cannot carry RTP.
  if (rx_port == 0 || rx_port == 65535 || tx_port == 0 || tx_port == 65535) return nullptr;
  if (ttl < 1 || ttl > 255) return nullptr;
  in_addr remote{};
  if (!parse_address(addr, &remote)) return nullptr;
  in_addr local{};
  local.s_addr = htonl(INADDR_ANY);
  if (iface != nullptr && *iface != 0 && inet_pton(AF_INET, iface, &local) != 1) return nullptr;

  rtp *s = new_session(callback, userdata);
  s->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wake_fd < 0 || !make_socket(local, rx_port, ttl, &s->rtp_fd) ||
      !make_socket(local, static_cast<uint16_t>(rx_port + 1), ttl, &s->rtcp_fd)) {
    rtp_done(s);
    return nullptr;
  }
  s->rx_port = rx_port;
  s->local = local;
  s->rx_buf.reset(new uint8_t[kMaxDatagram * kDatagramsPerCall]);
  s->send_buf.resize(kMaxSendPacket);
  s->rtp_dst.sin_family = AF_INET;
  s->rtp_dst.sin_addr = remote;
  s->rtp_dst.sin_port = htons(tx_port);
  s->rtcp_dst = s->rtp_dst;
  s->rtcp_dst.sin_port = htons(static_cast<uint16_t>(tx_port + 1));
  s->rtcp_bw = std::isfinite(rtcp_bw) ? rtcp_bw : 0;

  char host[INET_ADDRSTRLEN] = "";
  if (local.s_addr != htonl(INADDR_ANY)) {
    inet_ntop(AF_INET, &local, host, sizeof host);
  } else if (gethostname(host, sizeof host) != 0) {
    snprintf(host, sizeof host, "localhost");
  }
  host[sizeof host - 1] = 0;
  s->sdes[RTCP_SDES_CNAME] = std::string("duvra@") + host;
  schedule_first_report(s);
  return s;
}

void rtp_done(rtp *s) {
  if (s == nullptr) return;
  if (s->rtp_fd >= 0) close(s->rtp_fd);
  if (s->rtcp_fd >= 0) close(s->rtcp_fd);
  if (s->wake_fd >= 0) close(s->wake_fd);
  delete s;
}

void rtp_wake(rtp *s) {
  if (s == nullptr || s->wake_fd < 0) return;
  const uint64_t one = 1;
  // Fails only when the count is full, and then a wake is pending anyway.
  [[maybe_unused]] const ssize_t n = write(s->wake_fd, &one, sizeof one);
}

void *rtp_get_userdata(rtp *s) { return s ? s->userdata : nullptr; }

uint32_t rtp_my_ssrc(rtp *s) { return s ? s->my_ssrc : 0; }

uint16_t rtp_rx_port(rtp *s) { return s ? s->rx_port : 0; }

int rtp_set_sdes(rtp *s, uint32_t ssrc, rtcp_sdes_type type, const char *value, int length) {
  if (s == nullptr || ssrc != s->my_ssrc) return 0;
  if (type < RTCP_SDES_CNAME || type > RTCP_SDES_PRIV) return 0;
  if (length < 0 || (length > 0 && value == nullptr)) return 0;
  if (type == RTCP_SDES_CNAME && length == 0) return 0;  // every report carries a CNAME
  const size_t n = length > 255 ? 255 : static_cast<size_t>(length);  // an item holds 255
  s->sdes[type].assign(value ? value : "", n);
  return 1;
}

// With peer-only, both sockets are connected to the peer's ports: the kernel then keeps the
// route for every send instead of looking it up each time, finds the socket of an arriving
// datagram without a lookup of its own, and turns away what comes from anyone else before it
// reaches the session. Only where the sockets are bound to one local address (connecting a
// socket bound to every address would narrow it to the one the route picks, which need not be
// the one the peer was given) and the peer is one unicast host; otherwise the session's own
// check below keeps to the peer. Without peer-only the sockets take anyone again.
static void connect_to_peer(rtp *s, bool on) {
  const uint32_t peer = ntohl(s->rtp_dst.sin_addr.s_addr);
  const bool unicast = peer != INADDR_ANY && peer != INADDR_BROADCAST && !IN_MULTICAST(peer);
  const bool wanted = on && unicast && s->local.s_addr != htonl(INADDR_ANY) && s->rtp_dst.sin_port != 0 &&
                      s->rtcp_dst.sin_port != 0;
  if (wanted == s->connected) return;
  if (wanted) {
    s->connected =
        connect(s->rtp_fd, reinterpret_cast<const sockaddr *>(&s->rtp_dst), sizeof s->rtp_dst) == 0 &&
        connect(s->rtcp_fd, reinterpret_cast<const sockaddr *>(&s->rtcp_dst), sizeof s->rtcp_dst) == 0;
    if (s->connected) return;
  }
  // Off, or one of the two failed: sends name the peer again (first, so that none goes out
  // unnamed on a socket no longer connected), both sockets take anyone again, and an error
  // still waiting from the connected time is taken (unconnected, nothing reports one after).
  s->connected = false;
  sockaddr unspec{};
  unspec.sa_family = AF_UNSPEC;
  for (int fd : {s->rtp_fd, s->rtcp_fd}) {
    connect(fd, &unspec, sizeof unspec);
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
  }
}

// Sends one datagram to the peer's port `dst`. A connected socket reports an ICMP error that
// came back for an earlier datagram (the peer's port was closed for a moment) on its next
// call, which then sends nothing; the error is cleared by being reported, so it sends once
// more, naming the peer (which also serves a socket disconnected in the meantime).
static ssize_t send_to_peer(const rtp *s, int fd, const void *data, size_t n, const sockaddr_in &dst) {
  const auto named = [&] { return sendto(fd, data, n, 0, reinterpret_cast<const sockaddr *>(&dst), sizeof dst); };
  if (!s->connected) return named();
  const ssize_t sent = send(fd, data, n, 0);
  if (sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return sent;
  return named();
}

int rtp_set_option(rtp *s, rtp_option option, int value) {
  if (s == nullptr) return 0;
  const bool on = value != 0;
  switch (option) {
    case RTP_OPT_PROMISC: s->promisc = on; return 1;
    case RTP_OPT_WEAK_VALIDATION: s->weak = on; return 1;
    case RTP_OPT_FILTER_MY_PACKETS: s->filter_own = on; return 1;
    case RTP_OPT_REUSE_PACKET_BUFS: s->reuse = on; return 1;
    case RTP_OPT_PEER_ONLY:
      s->peer_only = on;
      connect_to_peer(s, on);
      return 1;
    case RTP_OPT_TAKE_DATA: s->take_data = on; return 1;
  }
  return 0;
}

int rtp_get_option(rtp *s, rtp_option option, int *value) {
  if (s == nullptr || value == nullptr) return 0;
  switch (option) {
    case RTP_OPT_PROMISC: *value = s->promisc; return 1;
    case RTP_OPT_WEAK_VALIDATION: *value = s->weak; return 1;
    case RTP_OPT_FILTER_MY_PACKETS: *value = s->filter_own; return 1;
    case RTP_OPT_REUSE_PACKET_BUFS: *value = s->reuse; return 1;
    case RTP_OPT_PEER_ONLY: *value = s->peer_only; return 1;
    case RTP_OPT_TAKE_DATA: *value = s->take_data; return 1;
  }
  return 0;
}

int rtp_set_payload_clock(rtp *s, uint8_t pt, uint32_t hz) {
  if (s == nullptr || pt > 127 || hz == 0) return 0;
  s->clock[pt] = hz;
  return 1;
}

int rtp_send_data(rtp *s, uint32_t rtp_ts, int8_t pt, int marker, int cc, const uint32_t *csrc,
                  const uint8_t *data, int data_len, const uint8_t *extn, uint16_t extn_len,
                  uint16_t extn_type) {
  if (s == nullptr || s->rtp_fd < 0 || pt < 0 || data_len < 0) return -1;
  std::lock_guard<std::mutex> lock(s->send_mu);
  const size_t n = rtpwire::build_rtp(s->send_buf.data(), s->send_buf.size(),
                                      static_cast<uint8_t>(pt), marker, s->seq, rtp_ts, s->my_ssrc,
                                      cc, csrc, data, static_cast<size_t>(data_len), extn,
                                      extn_len, extn_type);
  if (n == 0) return -1;
  const ssize_t sent = send_to_peer(s, s->rtp_fd, s->send_buf.data(), n, s->rtp_dst);
  if (sent < 0) return -1;
  s->seq++;
  s->pcount++;
  s->bcount += static_cast<uint32_t>(data_len);
  s->ever_sent = true;
  s->counters.rtp_sent++;
  return static_cast<int>(sent);
}

size_t rtp_build_report(rtp *s, uint32_t rtp_ts, rtcp_app_callback app_callback, bool bye,
                        uint8_t *buf, size_t cap) {
  using namespace rtpwire;
  if (s == nullptr || buf == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> rx(s->rx_mu);
  const double now = rtp_monotonic_seconds();
  uint32_t pcount, bcount;
  bool sender;
  {
    std::lock_guard<std::mutex> lock(s->send_mu);
    pcount = s->pcount;
    bcount = s->bcount;
    sender = s->pcount != s->pcount_prev2;
    s->pcount_prev2 = s->pcount_prev1;
    s->pcount_prev1 = s->pcount;
  }

  Writer w{buf, cap, 0, true};
  // Report blocks for sources that sent data since our last report, at most 31.
  Source *blocks[kMaxReportBlocks];
  int nb = 0;
  for (auto &kv : s->sources) {
    Source &src = kv.second;
    if (nb < kMaxReportBlocks && src.fresh && src.have_rtp && src.seq.probation == 0)
      blocks[nb++] = &src;
  }
  w.u8(static_cast<uint8_t>(0x80 | nb));
  w.u8(sender ? kRtcpSr : kRtcpRr);
  w.u16(static_cast<uint16_t>((sender ? 6 : 1) + 6 * nb));
  w.u32(s->my_ssrc);
  if (sender) {
    uint32_t sec, frac;
    ntp_now(&sec, &frac);
    w.u32(sec);
    w.u32(frac);
    w.u32(rtp_ts);
    w.u32(pcount);
    w.u32(bcount);
  }
  for (int i = 0; i < nb; ++i) {
    Source &src = *blocks[i];
    const int32_t lost = rtpsrc::cumulative_lost(&src.seq);
    w.u32(src.ssrc);
    w.u8(rtpsrc::fraction_lost(&src.seq));
    w.u8(static_cast<uint8_t>(lost >> 16));
    w.u8(static_cast<uint8_t>(lost >> 8));
    w.u8(static_cast<uint8_t>(lost));
    w.u32(rtpsrc::extended_max(&src.seq));
    w.u32(rtpsrc::jitter(&src.seq));
    if (src.have_sr) {
      const double d = (now - src.sr_arrival) * 65536.0;
      w.u32(src.sr_mid);
      w.u32(d <= 0 ? 0 : d >= 4294967295.0 ? 0xffffffffu : static_cast<uint32_t>(d));
    } else {
      w.u32(0);
      w.u32(0);
    }
    src.fresh = false;
  }

  const size_t bye_size = bye ? 8 : 0;
  write_sdes(s, w, bye_size);

  if (app_callback != nullptr && !bye && w.ok) {
    const int room = static_cast<int>(w.cap - w.len) - 12;
    const rtcp_app *app = room >= 0 ? app_callback(s, rtp_ts, room) : nullptr;
    if (app != nullptr && app->data_len >= 0 && app->data_len % 4 == 0 &&
        app->data_len <= room && (app->data_len == 0 || app->data != nullptr)) {
      w.u8(static_cast<uint8_t>(0x80 | (app->subtype & 0x1f)));
      w.u8(kRtcpApp);
      w.u16(static_cast<uint16_t>(2 + app->data_len / 4));
      w.u32(s->my_ssrc);
      w.bytes(reinterpret_cast<const uint8_t *>(app->name), 4);
      w.bytes(app->data, static_cast<size_t>(app->data_len));
    }
  }
  if (bye) {
    w.u8(0x80 | 1);
    w.u8(kRtcpBye);
    w.u16(1);
    w.u32(s->my_ssrc);
  }
  if (!w.ok) return 0;
  s->avg_rtcp_size = rtpint::update_avg_size(s->avg_rtcp_size, static_cast<double>(w.len) + kUdpIpOverhead);
  return w.len;
}

static void send_compound(rtp *s, uint32_t rtp_ts, rtcp_app_callback app_callback, bool bye) {
  uint8_t buf[kReportCap];
  const size_t n = rtp_build_report(s, rtp_ts, app_callback, bye, buf, sizeof buf);
  if (n == 0 || s->rtcp_fd < 0) return;
  if (send_to_peer(s, s->rtcp_fd, buf, n, s->rtcp_dst) >= 0) {
    s->ever_sent_rtcp = true;
    s->counters.rtcp_sent++;
  }
}

void rtp_send_ctrl(rtp *s, uint32_t rtp_ts, rtcp_app_callback app_callback) {
  if (s == nullptr) return;
  std::lock_guard<std::recursive_mutex> rx(s->rx_mu);
  const double now = rtp_monotonic_seconds();
  if (now < s->tn) return;
  // Timer reconsideration: the interval is computed afresh with the current membership.
  const double t = rtpint::randomised_interval(td_now(s, s->initial), random01(s));
  if (s->tp + t <= now) {
    send_compound(s, rtp_ts, app_callback, false);
    s->tp = now;
    s->initial = false;
    s->pmembers = members(s);
    s->tn = now + rtpint::randomised_interval(td_now(s, false), random01(s));
  } else {
    s->tn = s->tp + t;
  }
}

double rtp_next_report_time(rtp *s) {
  if (s == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> rx(s->rx_mu);
  return s->tn;
}

void rtp_send_bye(rtp *s) {
  if (s == nullptr) return;
  bool sent_data;
  {
    std::lock_guard<std::mutex> lock(s->send_mu);
    sent_data = s->ever_sent;
  }
  // A participant that never sent anything leaves without a BYE.
  if (!sent_data && !s->ever_sent_rtcp) return;
  send_compound(s, 0, nullptr, true);
}

void rtp_handle_datagram(rtp *s, rtp_channel channel, const uint8_t *data, size_t len,
                         uint64_t arrival_ns) {
  if (s == nullptr) return;
  std::lock_guard<std::recursive_mutex> rx(s->rx_mu);
  timeval tv{};
  gettimeofday(&tv, nullptr);
  if (channel == RTP_CHANNEL_DATA) {
    handle_rtp(s, data, len, arrival_ns, &tv);
  } else {
    handle_rtcp(s, data, len, arrival_ns, &tv);
  }
}

// Monotonic arrival time of a received datagram: now, less the age of the kernel's stamp.
// The stamp is wall-clock time, so only its age is used, and only when it is plausible.
static uint64_t arrival_of(msghdr *msg) {
  const uint64_t mono = now_ns();
  for (cmsghdr *c = CMSG_FIRSTHDR(msg); c != nullptr; c = CMSG_NXTHDR(msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS ||
        c->cmsg_len < CMSG_LEN(sizeof(timespec)))
      continue;
    timespec stamp{}, real{};
    memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    clock_gettime(CLOCK_REALTIME, &real);
    const int64_t age = (static_cast<int64_t>(real.tv_sec) - stamp.tv_sec) * 1000000000ll +
                        (real.tv_nsec - stamp.tv_nsec);
    if (age > 0 && age < 1000000000ll && static_cast<uint64_t>(age) < mono) return mono - static_cast<uint64_t>(age);
  }
  return mono;
}

// Reads and handles the datagrams waiting on one socket (i: 0 data, 1 control), at most
// kMaxDatagramsPerRecv, without waiting, up to kDatagramsPerCall with each system call. The
// number handled.
static int take_waiting(rtp *s, int i) {
  const int fd = i == 0 ? s->rtp_fd : s->rtcp_fd;
  if (fd < 0) return 0;
  std::lock_guard<std::recursive_mutex> rx(s->rx_mu);
  int handled = 0;
  iovec iov[kDatagramsPerCall];
  alignas(cmsghdr) uint8_t control[kDatagramsPerCall][CMSG_SPACE(sizeof(timespec))];
  sockaddr_in from[kDatagramsPerCall];
  mmsghdr msgs[kDatagramsPerCall];
  bool error_taken = false;
  for (int taken = 0; taken < kMaxDatagramsPerRecv;) {
    const int want = std::min(kDatagramsPerCall, kMaxDatagramsPerRecv - taken);
    for (int m = 0; m < want; ++m) {
      iov[m] = {s->rx_buf.get() + static_cast<size_t>(m) * kMaxDatagram, kMaxDatagram};
      msgs[m] = mmsghdr{};
      msghdr &msg = msgs[m].msg_hdr;
      msg.msg_name = &from[m];
      msg.msg_namelen = sizeof from[m];
      msg.msg_iov = &iov[m];
      msg.msg_iovlen = 1;
      msg.msg_control = control[m];
      msg.msg_controllen = sizeof control[m];
    }
    const int got = recvmmsg(fd, msgs, static_cast<unsigned>(want), MSG_DONTWAIT | MSG_TRUNC, nullptr);
    // A connected socket reports an ICMP error for a datagram it sent in the place of the
    // datagrams waiting, and clears it: they are read again, once.
    if (got < 0 && !error_taken && errno != EAGAIN && errno != EWOULDBLOCK) {
      error_taken = true;
      continue;
    }
    if (got <= 0) break;
    taken += got;
    for (int m = 0; m < got; ++m) {
      msghdr &msg = msgs[m].msg_hdr;
      const size_t n = msgs[m].msg_len;
      if ((msg.msg_flags & MSG_TRUNC) || n > kMaxDatagram) {
        (i == 0 ? s->counters.rtp_invalid : s->counters.rtcp_invalid)++;
        continue;
      }
      // Media and reports are taken from the peer's negotiated address and port only.
      const sockaddr_in &peer = i == 0 ? s->rtp_dst : s->rtcp_dst;
      if (s->peer_only && (msg.msg_namelen < sizeof from[m] || from[m].sin_family != AF_INET ||
                           from[m].sin_addr.s_addr != peer.sin_addr.s_addr || from[m].sin_port != peer.sin_port)) {
        s->counters.foreign_dropped++;
        continue;
      }
      rtp_handle_datagram(s, i == 0 ? RTP_CHANNEL_DATA : RTP_CHANNEL_CONTROL, static_cast<const uint8_t *>(iov[m].iov_base),
                          n, arrival_of(&msg));
      ++handled;
    }
    // Fewer than asked for: the socket is empty now.
    if (got < want) break;
  }
  return handled;
}

int rtp_recv(rtp *s, timeval *timeout, [[maybe_unused]] uint32_t curr_rtp_ts) {
  if (s == nullptr || (s->rtp_fd < 0 && s->rtcp_fd < 0)) return -1;
  int ms = 0;
  if (timeout != nullptr) {
    const long long t = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    ms = t < 0 ? 0 : t > INT_MAX ? INT_MAX : static_cast<int>(t);
  }
  // With the data taken elsewhere the data socket is left out: the wait ends for reports,
  // wakes and the time-out only.
  const int data_fd = s->take_data ? -1 : s->rtp_fd;
  pollfd fds[3] = {{data_fd, POLLIN, 0}, {s->rtcp_fd, POLLIN, 0}, {s->wake_fd, POLLIN, 0}};
  const int rc = poll(fds, s->wake_fd >= 0 ? 3 : 2, ms);
  if (rc < 0) return errno == EINTR ? 0 : -1;
  if (rc == 0) return 0;
  if (s->wake_fd >= 0 && (fds[2].revents & POLLIN)) {
    // Taken whole, so one wake ends one wait; datagrams that came with it are still handled.
    uint64_t count = 0;
    if (read(s->wake_fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) s->counters.wakes++;
  }
  int handled = 0;
  // A socket's pending error (POLLERR, without data) is taken by the read too, or the wait
  // would end at once until data came.
  for (int i = 0; i < 2; ++i)
    if (fds[i].revents & (POLLIN | POLLERR)) handled += take_waiting(s, i);
  return handled;
}

int rtp_take_data(rtp *s) {
  if (s == nullptr || s->rtp_fd < 0) return -1;
  return take_waiting(s, 0);
}

void rtp_update(rtp *s) {
  if (s == nullptr) return;
  std::lock_guard<std::recursive_mutex> rx(s->rx_mu);
  const double now = rtp_monotonic_seconds();
  const double td = td_now(s, false);
  std::vector<uint32_t> gone;
  for (auto &kv : s->sources) {
    Source &src = kv.second;
    if (src.sender && now - src.last_rtp > 2 * td) src.sender = false;
    if ((src.bye && now - src.bye_time > kByeHoldSeconds) || now - src.last_heard > 5 * td)
      gone.push_back(kv.first);
  }
  if (gone.empty()) return;
  for (uint32_t ssrc : gone) s->sources.erase(ssrc);
  timeval tv{};
  gettimeofday(&tv, nullptr);
  for (uint32_t ssrc : gone) raise(s, ssrc, SOURCE_DELETED, nullptr, &tv);
  reconsider_after_bye(s, now);
}

void rtp_packet_free(rtp_packet *p) {
  if (p == nullptr || p->library_owned) return;
  free(p);
}

void rtcp_app_free(rtcp_app *app) { free(app); }

void rtp_get_stats(rtp *s, rtp_stats *out) {
  if (s == nullptr || out == nullptr) return;
  const Counters &c = s->counters;
  out->rtp_received = c.rtp_received;
  out->rtp_invalid = c.rtp_invalid;
  out->rtp_delivered = c.rtp_delivered;
  out->rtp_not_validated = c.rtp_not_validated;
  out->rtcp_received = c.rtcp_received;
  out->rtcp_invalid = c.rtcp_invalid;
  out->own_dropped = c.own_dropped;
  out->foreign_dropped = c.foreign_dropped;
  out->source_table_full = c.source_table_full;
  out->rtp_sent = c.rtp_sent;
  out->rtcp_sent = c.rtcp_sent;
  out->wakes = c.wakes;
}

int rtp_get_source_stats(rtp *s, uint32_t ssrc, rtp_source_stats *out) {
  if (s == nullptr || out == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> rx(s->rx_mu);
  auto it = s->sources.find(ssrc);
  if (it == s->sources.end()) return 0;
  const Source &src = it->second;
  *out = rtp_source_stats{};
  out->valid = src.have_rtp && src.seq.probation == 0;
  if (out->valid) {
    out->received = src.seq.received;
    out->expected = rtpsrc::expected(&src.seq);
    out->lost = rtpsrc::cumulative_lost(&src.seq);
    out->extended_max = rtpsrc::extended_max(&src.seq);
    out->jitter = rtpsrc::jitter(&src.seq);
  }
  out->has_cname = !src.cname.empty();
  snprintf(out->cname, sizeof out->cname, "%s", src.cname.c_str());
  return 1;
}
