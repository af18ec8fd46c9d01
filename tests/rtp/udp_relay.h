// A UDP relay for tests on loopback: each leg receives on its own socket and forwards to a
// fixed destination from that socket. A shaped leg drops or delays datagrams by a pattern of
// their index, so the receiver's loss and jitter can be predicted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace rtptest {

class UdpRelay {
 public:
  using Clock = std::chrono::steady_clock;
  // Returns the delay in ms for datagram `index` of a shaped leg, or -1 to drop it.
  using Pattern = std::function<int(int index)>;

  ~UdpRelay() { stop(); }

  // Adds a leg listening on listen_addr:listen_port that forwards to to_addr:to_port.
  bool add_leg(const char *listen_addr, uint16_t listen_port, const char *to_addr, uint16_t to_port,
               Pattern pattern = nullptr) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(listen_port);
    inet_pton(AF_INET, listen_addr, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(fd);
      return false;
    }
    Leg leg;
    leg.fd = fd;
    leg.to.sin_family = AF_INET;
    leg.to.sin_port = htons(to_port);
    inet_pton(AF_INET, to_addr, &leg.to.sin_addr);
    leg.pattern = std::move(pattern);
    legs_.push_back(std::move(leg));
    log_.emplace_back();
    return true;
  }

  // Runs until stop() or until `limit` has passed, whichever comes first.
  void start(std::chrono::seconds limit) {
    running_ = true;
    thread_ = std::thread([this, limit] { run(limit); });
  }

  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    for (auto &l : legs_) close(l.fd);
    legs_.clear();
  }

  int dropped() const { return dropped_; }

  // What a leg forwarded, in order: when (steady clock, just before the send) and the
  // datagram's RTP timestamp (0 when it is shorter than an RTP header). Read after stop().
  struct Forwarded {
    Clock::time_point at;
    uint32_t rtp_ts;
  };
  const std::vector<Forwarded> &forwarded(size_t leg) const { return log_[leg]; }

 private:
  struct Held {
    Clock::time_point due;
    size_t leg;
    std::vector<uint8_t> bytes;
  };
  struct Leg {
    int fd = -1;
    sockaddr_in to{};
    Pattern pattern;
    int index = 0;
  };

  void forward(size_t index, const std::vector<uint8_t> &b) {
    const Leg &leg = legs_[index];
    uint32_t ts = 0;
    if (b.size() >= 12) ts = (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
    log_[index].push_back({Clock::now(), ts});
    sendto(leg.fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&leg.to), sizeof leg.to);
  }

  void run(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    std::vector<pollfd> fds;
    for (auto &l : legs_) fds.push_back({l.fd, POLLIN, 0});
    std::vector<uint8_t> buf(65536);
    while (running_ && Clock::now() < end) {
      auto wait = std::chrono::microseconds(5000);
      const auto now = Clock::now();
      for (const auto &h : held_)
        if (h.due - now < wait) wait = std::chrono::duration_cast<std::chrono::microseconds>(h.due - now);
      if (wait.count() < 0) wait = std::chrono::microseconds(0);
      timespec ts{static_cast<time_t>(wait.count() / 1000000), static_cast<long>(wait.count() % 1000000) * 1000};
      if (ppoll(fds.data(), fds.size(), &ts, nullptr) > 0) {
        for (size_t i = 0; i < fds.size(); ++i) {
          if (!(fds[i].revents & POLLIN)) continue;
          for (int k = 0; k < 64; ++k) {
            ssize_t n = recv(fds[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0) break;
            std::vector<uint8_t> b(buf.begin(), buf.begin() + n);
            Leg &leg = legs_[i];
            if (!leg.pattern) {
              forward(i, b);
              continue;
            }
            const int delay = leg.pattern(leg.index++);
            if (delay < 0) {
              ++dropped_;
            } else if (delay == 0) {
              forward(i, b);
            } else {
              held_.push_back({Clock::now() + std::chrono::milliseconds(delay), i, std::move(b)});
            }
          }
        }
      }
      const auto t = Clock::now();
      for (auto it = held_.begin(); it != held_.end();) {
        if (it->due <= t) {
          forward(it->leg, it->bytes);
          it = held_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  std::vector<Leg> legs_;
  std::vector<std::vector<Forwarded>> log_;
  std::deque<Held> held_;
  std::atomic<bool> running_{false};
  std::atomic<int> dropped_{0};
  std::thread thread_;
};

}  // namespace rtptest
