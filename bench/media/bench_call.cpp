// A call's processor time and its delay, ours beside baresip, with the same source file on
// every side that reads one: a mono 16-bit WAV at the codec's rate (8 kHz for G.711, 16 kHz
// for G.722) holding a click (10 ms of 1 kHz) about every half second. The click's period is
// not a whole number of 20 ms packets, so over a call it falls at every place of a packet.
//
// Delay, measured the same way for both programs: from the wire time of the RTP packet that
// carries a click (the kernel's time stamp of the packet leaving, taken by a packet socket on
// loopback; the payload is decoded by spandsp to find the click) to the moment the far side's
// sound device takes that sample.
//  - ours: two duvra-ua (127.0.0.2 and 127.0.0.3) capture the file and play the far sound into
//    a WAV file; each WAV device writes the time its clock started and the file frame it
//    started at (DUVRA_AUDIO_CLOCK_LOG), which gives the moment the playback takes any frame.
//    Both directions are measured.
//  - baresip: the caller (127.0.0.5) captures the file with its aufile module; the answerer
//    (127.0.0.4) plays into an aubridge device whose other end is its own source, so what its
//    device takes is sent straight back. The moment it took the click is the wire time of the
//    echo packet that carries it, plus the click's place in that packet, less the codec's
//    own delay for the second pass (measured here through spandsp). One direction.
//
// Processor time (user and system, from each process's CPU-time clock, between the call being
// up on both sides and its end), in ms per second of call for each side:
//  - ours: the delay call above (each side reads the file and writes a WAV file in real time);
//  - baresip: a call of its own in which both sides read the file with aufile and write what
//    they decode (and what they encode) with sndfile, baresip's nearest to our file playback.
// For ours, `shared_core` is the share of the call's tenths of a second at which the two sound
// threads had last run on the same processor.
// Both calls run with the same packet tap open on loopback (the kernel copies each packet to it
// in the sender's system call); `wire_packets` counts the RTP packets it kept in the call.
//
// Ours runs twice per codec: without voice processing (`off`) and with the processing the
// phone runs with the settings a new user gets on its default processor (`phone`: gain
// control, echo canceller and the signal-processing library's noise reducer). baresip runs
// none.
//
// Calls bind 127.0.0.2-5 port 5060 and run in a network namespace of the program's own (see
// own_network below). DUVRA_BENCH_CALL_SECONDS sets the length of a call (default 20);
// DUVRA_BENCH_UA_ARGS adds arguments to both duvra-ua (e.g. "--voice agc,aec,nc,ld");
// DUVRA_BENCH_UA names another duvra-ua to run (an earlier build, for before and after);
// DUVRA_BENCH_KEEP keeps each call's folder; DUVRA_BENCH_WARM=1 keeps every processor from going
// idle during the measured part of each call, ours and baresip's (see WarmProcessors). Each
// benchmark reports the load average.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <spandsp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/baresip_peer.h"
#include "tests/support/interop.h"

namespace {

std::string driver() {
  const char* other = std::getenv("DUVRA_BENCH_UA");
  return other != nullptr && *other != 0 ? other : std::string(DUVRA_BINARY_DIR) + "/bin/duvra-ua";
}

// The voice processing of the phone as a new user gets it on its default processor.
constexpr const char* kPhoneVoice = "agc,aec,libnc";
constexpr int kWait = 15000;

int call_seconds() {
  const char* s = std::getenv("DUVRA_BENCH_CALL_SECONDS");
  const int n = s != nullptr ? std::atoi(s) : 20;
  return n > 0 && n <= 600 ? n : 20;
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double l = -1;
  in >> l;
  return l;
}

// Processor time of a process so far, in milliseconds (user + system, all its threads, those
// ended among them), -1 when unreadable. Read from the process's CPU-time clock, which counts in
// nanoseconds; /proc's utime and stime count in clock ticks (10 ms), too coarse for a 10 s call.
double cpu_ms(pid_t pid) {
  clockid_t clock;
  timespec ts{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The processor that a process's sound thread (named "waveIn") last ran on, from /proc; -1
// when it has none.
int sound_thread_cpu(pid_t pid) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != "waveIn") continue;
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    // The fields after the name (which is in parentheses) start at the third; the processor
    // is the 39th.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i < 39 && rest >> field;) ++i;
    int cpu = -1;
    return rest >> cpu ? cpu : -1;
  }
  return -1;
}

// With DUVRA_BENCH_WARM=1, one thread of the lowest scheduling class (SCHED_IDLE) on each
// processor spins while it lives. A processor then never goes idle, so a side that wakes after
// 20 ms asleep does not pay for the processor's (in a virtual machine, the host's) way back from
// idle. The sides take a processor from such a thread at once, and its time is this program's,
// not theirs. Comparing runs with and without it tells what the waking costs from what the
// program's own work costs.
class WarmProcessors {
 public:
  explicit WarmProcessors(int seconds) {
    const char* w = std::getenv("DUVRA_BENCH_WARM");
    if (w == nullptr || std::string(w) != "1") return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    wanted_ = CPU_COUNT(&allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      // A thread that cannot be made leaves its processor idle, and on() says so.
      try {
        spinners_.emplace_back([this, cpu, until] {
          cpu_set_t one;
          CPU_ZERO(&one);
          CPU_SET(cpu, &one);
          sched_param idle{};
          if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0 ||
              pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle) != 0)
            return;
          ++spinning_;
          // Bounded by the stop flag and by the call's length, checked every 4096 turns.
          for (unsigned n = 0; !stop_.load(std::memory_order_relaxed); ++n) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if ((n & 4095) == 0 && std::chrono::steady_clock::now() > until) return;
          }
        });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~WarmProcessors() {
    stop_ = true;
    for (auto& t : spinners_) t.join();
  }
  // Whether a thread spins on every processor, once they have had time to start.
  bool on() const {
    for (int i = 0; i < 200 && spinning_ < wanted_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return wanted_ > 0 && spinning_ == wanted_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> spinning_{0};
  int wanted_ = 0;
  std::vector<std::thread> spinners_;
};

std::string temp_dir() {
  char pattern[] = "/tmp/duvra-bench-call-XXXXXX";
  const char* d = mkdtemp(pattern);
  return d != nullptr ? d : "";
}

void done_with(const std::string& dir) {
  if (std::getenv("DUVRA_BENCH_KEEP") != nullptr) std::fprintf(stderr, "kept %s\n", dir.c_str());
  else std::filesystem::remove_all(dir);
}

// ---- The source file ----

constexpr double kClickLength = 0.010;
constexpr double kClickLevel = 12000;
constexpr int kOnset = 4000;        // a click starts at the first sample above this after 100 ms without one
constexpr double kMaxDelay = 0.45;  // a delay beyond this would match the wrong click
constexpr double kFirstClick = 0.25;

bool is_g722(const char* codec) { return std::string(codec) == "G722"; }
bool is_pcma(const char* codec) { return std::string(codec) == "PCMA"; }
int codec_rate(const char* codec) { return is_g722(codec) ? 16000 : 8000; }
// Half a second and 13 samples at 8 kHz (26 at 16 kHz): 1.625 ms later in a packet each time.
size_t click_period(int rate) { return static_cast<size_t>(rate / 2 + rate * 13 / 8000); }

void put16(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 2); }
void put32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

std::vector<int16_t> clicks(int rate, double seconds) {
  std::vector<int16_t> x(static_cast<size_t>(seconds * rate), 0);
  const size_t period = click_period(rate), length = static_cast<size_t>(kClickLength * rate);
  for (size_t start = static_cast<size_t>(kFirstClick * rate); start < x.size(); start += period)
    for (size_t i = 0; i < length && start + i < x.size(); ++i)
      x[start + i] = static_cast<int16_t>(std::lround(kClickLevel * std::sin(2 * M_PI * 1000.0 * i / rate)));
  return x;
}

bool write_wav(const std::string& path, const std::vector<int16_t>& x, int rate) {
  std::string out = "RIFF";
  const uint32_t bytes = static_cast<uint32_t>(x.size() * 2);
  put32(out, 36 + bytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, rate);
  put32(out, rate * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, bytes);
  out.append(reinterpret_cast<const char*>(x.data()), bytes);
  std::ofstream f(path, std::ios::binary);
  return static_cast<bool>(f.write(out.data(), static_cast<std::streamsize>(out.size())));
}

// The first channel of a 16-bit WAV file, and its rate; the data run to the end of the file
// (a file still being written has no final sizes yet).
struct Wav {
  int rate = 0;
  std::vector<int16_t> x;
};
Wav read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), {});
  Wav w;
  int channels = 1;
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t size;
    std::memcpy(&size, &b[at + 4], 4);
    if (b.compare(at, 4, "fmt ") == 0 && at + 24 <= b.size()) {
      uint16_t ch;
      uint32_t rate;
      std::memcpy(&ch, &b[at + 10], 2);
      std::memcpy(&rate, &b[at + 12], 4);
      channels = std::max<int>(1, ch);
      w.rate = static_cast<int>(rate);
    } else if (b.compare(at, 4, "data") == 0) {
      const size_t n = (b.size() - at - 8) / (2 * channels);
      w.x.resize(n);
      for (size_t i = 0; i < n; ++i) std::memcpy(&w.x[i], &b[at + 8 + i * 2 * channels], 2);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

// Where clicks start: the first sample above kOnset after at least 100 ms without one.
std::vector<size_t> onsets(const std::vector<int16_t>& x, int rate) {
  std::vector<size_t> out;
  const size_t gap = static_cast<size_t>(rate / 10);
  size_t quiet = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::abs(static_cast<int>(x[i])) <= kOnset) {
      ++quiet;
      continue;
    }
    if (quiet >= gap) out.push_back(i);
    quiet = 0;
  }
  return out;
}

// ---- The wire ----

// One RTP packet seen leaving on loopback.
struct WirePacket {
  double t;  // steady clock, s
  uint32_t dst;  // IPv4 address, network order
  std::vector<uint8_t> payload;
};

// A packet socket on the loopback interface that keeps the RTP packets of payload types 0, 8
// and 9 (not to or from port 5060) as they leave, with the kernel's time stamps.
class WireTap {
 public:
  ~WireTap() { finish(); }
  bool start() {
    fd_ = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
    if (fd_ < 0) return false;
    int on = 1;
    const unsigned lo = if_nametoindex("lo");
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(lo);
    int big = 8 << 20;
    // Loopback shows each packet twice, leaving and arriving. The kernel keeps only the
    // leaving one, so the arriving one is neither copied nor queued inside the sending
    // phone's system call, where its cost would be counted to that phone.
    sock_filter leaving[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof leaving / sizeof leaving[0]), leaving};
    if (lo == 0 || setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
        setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      close(fd_);
      fd_ = -1;
      return false;
    }
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // The kernel stamps on the system clock; the rest of the measurement is on the steady one.
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    const double s = now_s();
    offset_ = (static_cast<double>(real.tv_sec) + real.tv_nsec / 1e9) - s;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void finish() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    stop_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // The packets to dst (a dotted address), in the order they left. By destination alone:
  // baresip sends from 127.0.0.1 whatever address it listens on.
  std::vector<WirePacket> flow(const std::string& dst) {
    in_addr d{};
    inet_pton(AF_INET, dst.c_str(), &d);
    std::lock_guard<std::mutex> lock(m_);
    std::vector<WirePacket> out;
    for (const WirePacket& p : packets_)
      if (p.dst == d.s_addr) out.push_back(p);
    return out;
  }

 private:
  // The socket is read every kDrainMs, never waited on: a reader asleep on it would be woken
  // by every packet, and that wake-up is paid inside the sending phone's system call, which
  // would add to the processor time measured for it. The kernel's stamps give the times, so
  // reading late changes none; the socket's buffer holds far more than a period's packets.
  static constexpr int kDrainMs = 100;
  void run() {
    // Bounded by the stop and by a count far above any call's packets.
    int reads = 0;
    for (bool last = false; !last;) {
      {
        std::unique_lock<std::mutex> lock(m_);
        last = stop_cv_.wait_for(lock, std::chrono::milliseconds(kDrainMs), [&] { return stop_.load(); });
      }
      // What came before the stop is read too.
      while (reads < 2000000 && drain_one()) ++reads;
    }
  }
  // Reads one waiting packet and keeps it when it is one to keep; false when none waits.
  bool drain_one() {
    uint8_t buf[2048];
    alignas(cmsghdr) char control[256];
    {
      sockaddr_ll from{};
      iovec io{buf, sizeof buf};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &io;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT);
      if (n < 0) return false;
      // Arriving copies queued before the filter was attached are passed over here.
      if (n < 28 || from.sll_pkttype != PACKET_OUTGOING || ntohs(from.sll_protocol) != ETH_P_IP) return true;
      double t = -1;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          t = static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9 - offset_;
        }
      keep(buf, static_cast<size_t>(n), t);
    }
    return true;
  }
  void keep(const uint8_t* ip, size_t n, double t) {
    const size_t ihl = static_cast<size_t>(ip[0] & 15) * 4;
    if (t < 0 || (ip[0] >> 4) != 4 || ip[9] != IPPROTO_UDP || ihl < 20 || n < ihl + 8 + 12) return;
    const uint8_t* udp = ip + ihl;
    const unsigned sport = udp[0] << 8 | udp[1], dport = udp[2] << 8 | udp[3];
    const uint8_t* rtp = udp + 8;
    const size_t len = n - ihl - 8;
    const unsigned pt = rtp[1] & 0x7f;
    if (sport == 5060 || dport == 5060 || (rtp[0] >> 6) != 2 || (pt != 0 && pt != 8 && pt != 9)) return;
    size_t head = 12 + static_cast<size_t>(rtp[0] & 15) * 4;
    if ((rtp[0] & 0x10) != 0 && len >= head + 4) head += 4 + static_cast<size_t>(rtp[head + 2] << 8 | rtp[head + 3]) * 4;
    if (len <= head) return;
    WirePacket p;
    p.t = t;
    std::memcpy(&p.dst, ip + 16, 4);
    p.payload.assign(rtp + head, rtp + len);
    std::lock_guard<std::mutex> lock(m_);
    if (packets_.size() < 200000) packets_.push_back(std::move(p));
  }

  int fd_ = -1;
  double offset_ = 0;
  std::atomic<bool> stop_{false};
  std::condition_variable stop_cv_;
  std::thread thread_;
  std::mutex m_;
  std::vector<WirePacket> packets_;
};

// One direction's packets decoded in order: the samples and where each packet starts.
struct Decoded {
  std::vector<int16_t> x;
  std::vector<size_t> start;  // first sample of each packet
  std::vector<double> t;      // its wire time
  // The packet that holds sample s, -1 when none does.
  long packet_of(size_t s) const {
    auto it = std::upper_bound(start.begin(), start.end(), s);
    return it == start.begin() || s >= x.size() ? -1 : static_cast<long>(it - start.begin()) - 1;
  }
};

Decoded decode(const std::vector<WirePacket>& packets, const char* codec) {
  Decoded d;
  g722_decode_state_t* g722 = is_g722(codec) ? g722_decode_init(nullptr, 64000, 0) : nullptr;
  for (const WirePacket& p : packets) {
    d.start.push_back(d.x.size());
    d.t.push_back(p.t);
    const size_t at = d.x.size();
    if (g722 != nullptr) {
      d.x.resize(at + p.payload.size() * 2);
      const int n = g722_decode(g722, d.x.data() + at, p.payload.data(), static_cast<int>(p.payload.size()));
      d.x.resize(at + static_cast<size_t>(std::max(n, 0)));
    } else {
      for (uint8_t b : p.payload) d.x.push_back(is_pcma(codec) ? alaw_to_linear(b) : ulaw_to_linear(b));
    }
  }
  if (g722 != nullptr) g722_decode_free(g722);
  return d;
}

// Samples by which a click's onset comes later after one more encode and decode (spandsp on
// both ends; 0 for G.711).
long codec_delay(const char* codec) {
  if (!is_g722(codec)) return 0;
  const std::vector<int16_t> x = clicks(16000, 2);
  g722_encode_state_t* e = g722_encode_init(nullptr, 64000, 0);
  g722_decode_state_t* d = g722_decode_init(nullptr, 64000, 0);
  std::vector<uint8_t> bytes(x.size() / 2);
  std::vector<int16_t> y(x.size());
  const int nb = g722_encode(e, bytes.data(), x.data(), static_cast<int>(x.size()));
  const int ny = g722_decode(d, y.data(), bytes.data(), nb);
  g722_encode_free(e);
  g722_decode_free(d);
  y.resize(static_cast<size_t>(std::max(ny, 0)));
  const auto a = onsets(x, 16000), b = onsets(y, 16000);
  return a.empty() || b.empty() ? 0 : static_cast<long>(b[0]) - static_cast<long>(a[0]);
}

// The wire time of each click found in a direction's decoded packets.
std::vector<double> click_wire_times(const Decoded& d, int rate) {
  std::vector<double> out;
  for (size_t s : onsets(d.x, rate)) {
    const long p = d.packet_of(s);
    if (p >= 0) out.push_back(d.t[static_cast<size_t>(p)]);
  }
  return out;
}

// Each click that left while the far side listened (from `from` to kMaxDelay before `to`)
// against the first far time after it, within kMaxDelay: the delays found. The clicks that
// left in that time are counted in *sent.
void match(const std::vector<double>& wire, std::vector<double> far, std::vector<double>* delays, double from,
           double to, size_t* sent) {
  std::sort(far.begin(), far.end());
  for (double m : wire) {
    if (m < from || m + kMaxDelay > to) continue;
    ++*sent;
    auto it = std::lower_bound(far.begin(), far.end(), m);
    if (it != far.end() && *it - m < kMaxDelay) delays->push_back(*it - m);
  }
}

bool report_delay(benchmark::State& state, std::vector<double> delays, size_t sent) {
  if (delays.empty()) {
    state.SkipWithError("no click was found at the far side");
    return false;
  }
  std::sort(delays.begin(), delays.end());
  auto at = [&](double q) { return delays[std::min(delays.size() - 1, static_cast<size_t>(q * (delays.size() - 1) + 0.5))]; };
  state.counters["delay_median_ms"] = at(0.5) * 1000;
  state.counters["delay_p90_ms"] = at(0.9) * 1000;
  state.counters["delay_min_ms"] = delays.front() * 1000;
  state.counters["delay_max_ms"] = delays.back() * 1000;
  state.counters["clicks_found"] = static_cast<double>(delays.size());
  state.counters["clicks_sent"] = static_cast<double>(sent);
  return true;
}

// ---- Ours ----

std::vector<std::string> extra_ua_args() {
  std::vector<std::string> out;
  const char* s = std::getenv("DUVRA_BENCH_UA_ARGS");
  std::istringstream words(s != nullptr ? s : "");
  for (std::string w; words >> w;) out.push_back(w);
  return out;
}

struct Ua {
  InteropProcess p;
  bool start(const std::string& dir, const std::string& address, const char* codec, const std::string& capture,
             const char* voice) {
    std::vector<std::string> args = {"--local", address, "--media", "--capture", capture, "--playback",
                                     dir + "/" + address + ".wav", "--codec", codec, "--rtp-timeout", "0"};
    if (voice != nullptr && *voice != 0) {
      args.push_back("--voice");
      args.push_back(voice);
    }
    for (const std::string& a : extra_ua_args()) args.push_back(a);
    return interop_start(&p, driver(), args, dir + "/" + address + ".err") && interop_wait_line(&p, "# ready", kWait);
  }
  void stop() {
    if (p.pid <= 0) return;
    interop_send_line(&p, "quit");
    if (!interop_wait_exit(&p, kWait)) interop_stop(&p, 500);
  }
};

// The clock starts a duvra-ua wrote: per device kind, (file frame, time in s, rate).
struct Anchor {
  uint64_t frame;
  double t;
  int rate;
};
struct Clocks {
  std::vector<Anchor> capture, playback;
  // The time of a frame on the latest anchor at or before it; NAN without one.
  static double time_of(const std::vector<Anchor>& anchors, uint64_t frame) {
    const Anchor* best = nullptr;
    for (const Anchor& a : anchors)
      if (a.frame <= frame && a.rate > 0) best = &a;
    return best ? best->t + static_cast<double>(frame - best->frame) / best->rate : NAN;
  }
};
Clocks read_clocks(const std::string& path) {
  Clocks c;
  std::ifstream in(path);
  std::string kind;
  long long ns;
  unsigned long long frame;
  int rate;
  while (in >> kind >> ns >> frame >> rate) (kind == "capture" ? c.capture : c.playback).push_back({frame, ns / 1e9, rate});
  return c;
}

// b calls a, a answers; both capture the clicks, with the voice processing given (none when
// empty). Processor time per side and the delay of both directions.
void BM_Call_Duvra(benchmark::State& state, const char* codec, const char* voice) {
  const int seconds = call_seconds(), rate = codec_rate(codec);
  for (auto _ : state) {
    const std::string dir = temp_dir();
    const std::string source = dir + "/clicks.wav";
    if (!write_wav(source, clicks(rate, seconds + 20), rate)) {
      state.SkipWithError("cannot write the source file");
      done_with(dir);
      break;
    }
    setenv("DUVRA_ROOT", (dir + "/root").c_str(), 1);
    setenv("DUVRA_RUNTIME", (dir + "/run").c_str(), 1);
    WireTap tap;
    if (!tap.start()) {
      state.SkipWithError("no packet socket on lo (needs CAP_NET_RAW, e.g. unshare -n as root)");
      done_with(dir);
      break;
    }
    Ua a, b;
    setenv("DUVRA_AUDIO_CLOCK_LOG", (dir + "/a.clock").c_str(), 1);
    const bool a_up = a.start(dir, "127.0.0.2", codec, source, voice);
    setenv("DUVRA_AUDIO_CLOCK_LOG", (dir + "/b.clock").c_str(), 1);
    const bool b_up = a_up && b.start(dir, "127.0.0.3", codec, source, voice);
    unsetenv("DUVRA_AUDIO_CLOCK_LOG");
    if (!b_up) {
      a.stop();
      state.SkipWithError("duvra-ua did not start");
      done_with(dir);
      break;
    }
    interop_send_line(&b.p, "call alice@127.0.0.2");
    const bool up = interop_wait_line(&a.p, "2145", kWait) && interop_send_line(&a.p, "answer") &&
                    interop_wait_line(&a.p, "2154", kWait) && interop_wait_line(&b.p, "2154", kWait);
    double cpu_a = 0, cpu_b = 0, elapsed = 1;
    int placements = 0, shared = 0;
    bool warmed = false;
    if (up) {
      const WarmProcessors warm(seconds + 5);
      warmed = warm.on();
      const double a0 = cpu_ms(a.p.pid), b0 = cpu_ms(b.p.pid), t0 = now_s();
      // Every tenth of a second, whether the two sound threads last ran on the same processor
      // (then the one that wakes second finds the code both run in that processor's caches).
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_until(std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
        const int ca = sound_thread_cpu(a.p.pid), cb = sound_thread_cpu(b.p.pid);
        if (ca < 0 || cb < 0) continue;
        ++placements;
        if (ca == cb) ++shared;
      }
      cpu_a = cpu_ms(a.p.pid) - a0;
      cpu_b = cpu_ms(b.p.pid) - b0;
      elapsed = now_s() - t0;
    }
    interop_send_line(&b.p, "hangup");
    interop_wait_line(&a.p, "2148", kWait);
    a.stop();
    b.stop();
    tap.finish();
    if (!up) {
      state.SkipWithError("the call did not come up");
      done_with(dir);
      break;
    }
    std::vector<double> delays;
    size_t heard_while = 0;
    const Clocks ca = read_clocks(dir + "/a.clock"), cb = read_clocks(dir + "/b.clock");
    for (int direction = 0; direction < 2; ++direction) {
      const std::string to = direction == 0 ? "127.0.0.3" : "127.0.0.2";
      const Clocks& far = direction == 0 ? cb : ca;
      const std::vector<double> wire = click_wire_times(decode(tap.flow(to), codec), rate);
      const Wav played = read_wav(dir + "/" + to + ".wav");
      std::vector<double> ear;
      for (size_t i : onsets(played.x, played.rate)) {
        const double t = Clocks::time_of(far.playback, i);
        if (!std::isnan(t)) ear.push_back(t);
      }
      if (!far.playback.empty())
        match(wire, ear, &delays, far.playback.front().t, Clocks::time_of(far.playback, played.x.size()), &heard_while);
    }
    done_with(dir);
    state.SetIterationTime(elapsed);
    state.counters["cpu_a_ms_per_s"] = cpu_a / elapsed;
    state.counters["cpu_b_ms_per_s"] = cpu_b / elapsed;
    state.counters["shared_core"] = placements > 0 ? static_cast<double>(shared) / placements : NAN;
    state.counters["warm"] = warmed ? 1 : 0;
    state.counters["wire_packets"] = static_cast<double>(tap.flow("127.0.0.2").size() + tap.flow("127.0.0.3").size());
    state.counters["load"] = load_average();
    if (!report_delay(state, delays, heard_while)) break;
  }
}

// ---- baresip ----

BaresipOptions baresip_side(const char* codec, const std::string& address, const std::string& source,
                            const std::string& extra) {
  BaresipOptions o;
  o.address = address;
  // The account names G.722 with its sampling rate; by the name alone baresip looks for
  // G722/8000, finds none and offers every codec it has, PCMU first.
  o.codecs = is_g722(codec) ? "G722/16000/1" : codec;
  o.audio_source = source;
  o.source_rate = codec_rate(codec);
  o.source_channels = 1;
  o.extra_config = (is_g722(codec) ? "module\t\t\tg722.so\n" : "") + extra;
  return o;
}

// With DUVRA_BENCH_KEEP, the two logs are kept in the call's folder (the stop removes them).
void keep_logs(const std::string& dir, const BaresipPeer& a, const BaresipPeer& b) {
  if (std::getenv("DUVRA_BENCH_KEEP") == nullptr) return;
  std::ofstream(dir + "/answerer.log") << baresip_log(a);
  std::ofstream(dir + "/caller.log") << baresip_log(b);
}

// Starts the answerer (127.0.0.4) and the caller (127.0.0.5, which dials) and waits for the
// call on both; false with the state skipped otherwise.
bool baresip_call(benchmark::State& state, BaresipOptions answerer, BaresipOptions caller, BaresipPeer* a,
                  BaresipPeer* b) {
  caller.user = "carol";
  caller.auto_answer = false;
  caller.commands = {"/dial sip:bob@127.0.0.4"};
  if (!baresip_start(answerer, a) || !baresip_start(caller, b)) {
    baresip_stop(a);
    baresip_stop(b);
    state.SkipWithError("baresip did not start");
    return false;
  }
  if (!baresip_wait_log(*a, "Call established", kWait) || !baresip_wait_log(*b, "Call established", kWait)) {
    baresip_stop(a);
    baresip_stop(b);
    state.SkipWithError("the call did not come up");
    return false;
  }
  const std::string coded = std::string("Set audio encoder: ") + (std::string(answerer.codecs).substr(0, 4));
  if (!baresip_wait_log(*a, coded, 0) || !baresip_wait_log(*b, coded, 0)) {
    baresip_stop(a);
    baresip_stop(b);
    state.SkipWithError("the call did not run the codec asked for");
    return false;
  }
  return true;
}

// Both sides read the clicks with aufile and write what they decode with sndfile: processor
// time per side (a the answerer, b the caller).
void BM_Call_Baresip(benchmark::State& state, const char* codec) {
  const int seconds = call_seconds(), rate = codec_rate(codec);
  if (!baresip_available()) {
    state.SkipWithError("baresip missing");
    return;
  }
  for (auto _ : state) {
    const std::string dir = temp_dir();
    const std::string source = dir + "/clicks.wav";
    std::filesystem::create_directories(dir + "/a");
    std::filesystem::create_directories(dir + "/b");
    if (!write_wav(source, clicks(rate, seconds + 20), rate)) {
      state.SkipWithError("cannot write the source file");
      done_with(dir);
      break;
    }
    // The same packet tap as in our calls: the kernel copies every packet on loopback to it
    // inside the sender's system call, so both programs' time is taken with that copy.
    WireTap tap;
    if (!tap.start()) {
      state.SkipWithError("no packet socket on lo (needs CAP_NET_RAW, e.g. unshare -n as root)");
      done_with(dir);
      break;
    }
    const std::string files = "module\t\t\taufile.so\nmodule\t\t\tsndfile.so\nsnd_path\t\t" + dir;
    BaresipPeer a, b;
    if (!baresip_call(state, baresip_side(codec, "127.0.0.4", "aufile," + source, files + "/a\n"),
                      baresip_side(codec, "127.0.0.5", "aufile," + source, files + "/b\n"), &a, &b)) {
      done_with(dir);
      break;
    }
    double cpu_a = 0, cpu_b = 0, elapsed = 1;
    bool warmed = false;
    {
      const WarmProcessors warm(seconds + 5);
      warmed = warm.on();
      const double a0 = cpu_ms(a.pid), b0 = cpu_ms(b.pid), t0 = now_s();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      cpu_a = cpu_ms(a.pid) - a0;
      cpu_b = cpu_ms(b.pid) - b0;
      elapsed = now_s() - t0;
    }
    keep_logs(dir, a, b);
    baresip_stop(&a);
    baresip_stop(&b);
    tap.finish();
    done_with(dir);
    state.SetIterationTime(elapsed);
    state.counters["wire_packets"] = static_cast<double>(tap.flow("127.0.0.4").size() + tap.flow("127.0.0.5").size());
    state.counters["cpu_a_ms_per_s"] = cpu_a / elapsed;
    state.counters["cpu_b_ms_per_s"] = cpu_b / elapsed;
    state.counters["warm"] = warmed ? 1 : 0;
    state.counters["load"] = load_average();
  }
}

// The caller (127.0.0.5) reads the clicks; the answerer (127.0.0.4) sends back what its
// aubridge device takes. Delay from the caller's packet to the answerer's device.
void BM_Delay_Baresip(benchmark::State& state, const char* codec) {
  const int seconds = call_seconds(), rate = codec_rate(codec);
  if (!baresip_available()) {
    state.SkipWithError("baresip missing");
    return;
  }
  const long second_pass = codec_delay(codec);
  for (auto _ : state) {
    const std::string dir = temp_dir();
    const std::string source = dir + "/clicks.wav";
    std::filesystem::create_directories(dir + "/b");
    if (!write_wav(source, clicks(rate, seconds + 20), rate)) {
      state.SkipWithError("cannot write the source file");
      done_with(dir);
      break;
    }
    WireTap tap;
    if (!tap.start()) {
      state.SkipWithError("no packet socket on lo (needs CAP_NET_RAW, e.g. unshare -n as root)");
      done_with(dir);
      break;
    }
    BaresipPeer a, b;
    if (!baresip_call(state,
                      baresip_side(codec, "127.0.0.4", "aubridge,echo",
                                   "module\t\t\taubridge.so\naudio_player\t\taubridge,echo\n"),
                      baresip_side(codec, "127.0.0.5", "aufile," + source,
                                   "module\t\t\taufile.so\nmodule\t\t\tsndfile.so\nsnd_path\t\t" + dir + "/b\n"),
                      &a, &b)) {
      done_with(dir);
      break;
    }
    const double t0 = now_s();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double t1 = now_s();
    keep_logs(dir, a, b);
    baresip_stop(&a);
    baresip_stop(&b);
    tap.finish();
    const std::vector<double> wire = click_wire_times(decode(tap.flow("127.0.0.4"), codec), rate);
    // The echo's click at decoded sample s was the device's sample s - second_pass, taken when
    // the packet holding it left, plus its place in that packet.
    const Decoded echo = decode(tap.flow("127.0.0.5"), codec);
    std::vector<double> ear;
    for (size_t s : onsets(echo.x, rate)) {
      if (static_cast<long>(s) < second_pass) continue;
      const size_t taken = s - static_cast<size_t>(second_pass);
      const long p = echo.packet_of(taken);
      if (p >= 0)
        ear.push_back(echo.t[static_cast<size_t>(p)] +
                      static_cast<double>(taken - echo.start[static_cast<size_t>(p)]) / rate);
    }
    if (std::getenv("DUVRA_BENCH_KEEP") != nullptr)
      std::fprintf(stderr, "packets %zu and %zu, clicks %zu and %zu, second pass %ld samples\n", tap.flow("127.0.0.4").size(),
                   tap.flow("127.0.0.5").size(), wire.size(), ear.size(), second_pass);
    std::vector<double> delays;
    size_t heard_while = 0;
    if (!echo.t.empty()) match(wire, ear, &delays, std::max(t0, echo.t.front()), std::min(t1, echo.t.back()), &heard_while);
    done_with(dir);
    state.counters["load"] = load_average();
    if (!report_delay(state, delays, heard_while)) break;
  }
}

double min_of(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double max_of(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

template <typename B>
void ranges(B* b) {
  b->Iterations(1)->Unit(benchmark::kSecond)->ComputeStatistics("min", min_of)->ComputeStatistics("max", max_of);
}

void calls(benchmark::internal::Benchmark* b) { ranges(b->UseManualTime()); }
void delays(benchmark::internal::Benchmark* b) { ranges(b); }

BENCHMARK_CAPTURE(BM_Call_Duvra, PCMA/off, "PCMA", "")->Apply(calls);
BENCHMARK_CAPTURE(BM_Call_Duvra, PCMA/phone, "PCMA", kPhoneVoice)->Apply(calls);
BENCHMARK_CAPTURE(BM_Call_Baresip, PCMA, "PCMA")->Apply(calls);
BENCHMARK_CAPTURE(BM_Delay_Baresip, PCMA, "PCMA")->Apply(delays);
BENCHMARK_CAPTURE(BM_Call_Duvra, PCMU/off, "PCMU", "")->Apply(calls);
BENCHMARK_CAPTURE(BM_Call_Duvra, PCMU/phone, "PCMU", kPhoneVoice)->Apply(calls);
BENCHMARK_CAPTURE(BM_Call_Baresip, PCMU, "PCMU")->Apply(calls);
BENCHMARK_CAPTURE(BM_Delay_Baresip, PCMU, "PCMU")->Apply(delays);
BENCHMARK_CAPTURE(BM_Call_Duvra, G722/off, "G722", "")->Apply(calls);
BENCHMARK_CAPTURE(BM_Call_Duvra, G722/phone, "G722", kPhoneVoice)->Apply(calls);
BENCHMARK_CAPTURE(BM_Call_Baresip, G722, "G722")->Apply(calls);
BENCHMARK_CAPTURE(BM_Delay_Baresip, G722, "G722")->Apply(delays);

// The calls bind 127.0.0.2-5 port 5060 and the wire is read on loopback: the program moves
// into a network namespace of its own with only loopback up when it may (as root), so it
// runs the same under `make bench` as under `unshare -n`.
void own_network() {
  if (unshare(CLONE_NEWNET) != 0) return;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  ifreq r{};
  std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &r) == 0) {
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
    ioctl(fd, SIOCSIFFLAGS, &r);
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  own_network();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
