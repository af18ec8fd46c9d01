// Configuration block under concurrent setters and readers: readers never see a half-changed
// multi-field setting, and (under ThreadSanitizer) no access races.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "sip/config.h"

namespace {

// Runs three threads against the one live block: a writer that calls the setters, a reader that
// checks whole copies, and a third that takes the lock and works in place. Mismatches between
// fields that belong together are counted in one atomic counter, which must be zero after the
// joins. The writer's stop flag ends the other loops, and a round limit and a shared deadline
// bound each loop.
constexpr int kRounds = 20000;
constexpr auto kMaxRun = std::chrono::seconds(20);

TEST(SipConfigStress, SettersAndSnapshotsDoNotRace) {
  sip_config_set_start_address("127.0.0.2");
  // Has to come before the threads start: the defaults already satisfy the timer, local address
  // and video checks, for example rate 320 with adaptive 0.
  ASSERT_EQ(sip_config_defaults(sip_config_live()), 0);
  const auto deadline = std::chrono::steady_clock::now() + kMaxRun;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};

  // Each setter writes pairs that belong together; the reader checks that they match.
  std::thread writer([&] {
    for (int i = 0; i < kRounds && !stop.load(); ++i) {
      // Even rounds switch the timer off and odd ones on (round 1 gives 91), so both fields of the
      // pair keep changing.
      const int seconds = (i % 2 == 0) ? 0 : 90 + i;
      ua_set_session_timer(seconds);
      const std::string addr = "127.0.0." + std::to_string(i % 250 + 1);
      sip_config_apply_line(addr.c_str(), 5000 + (i % 250 + 1), "Name", "2001");
      ua_set_vendor_mode(i % 3, (i % 2) ? "guid-odd" : "guid-even");
      sip_config_set_local_address(addr.c_str());
      // Ties the flag to the rate's parity: round 7 stores 7 and 1.
      ua_set_video_rate(i, i % 2);
      if (std::chrono::steady_clock::now() > deadline) break;
    }
    stop.store(true);
  });

  std::thread reader([&] {
    SipConfig c;
    for (int i = 0; i < kRounds * 4 && !stop.load(); ++i) {
      ASSERT_EQ(sip_config_snapshot(&c), 0);
      if ((c.session_timer == 0) != (c.session_interval == 0)) ++torn;
      if (std::strncmp(c.proxy_address, "127.0.0.", 9) == 0) {
        const int host = std::stoi(c.proxy_address + 9);
        if (c.proxy_port != 5000 + host) ++torn;
      }
      if (std::strcmp(c.local_address, c.line_rows[0].local_address) != 0) ++torn;
      if (c.video_adaptive != c.video_rate % 2) ++torn;
      if (std::chrono::steady_clock::now() > deadline) break;
    }
  });

  // The stack's own in-place access under the lock.
  std::thread stack([&] {
    for (int i = 0; i < kRounds && !stop.load(); ++i) {
      sip_config_lock();
      SipConfig* live = sip_config_live();
      const bool pair_ok = (live->session_timer == 0) == (live->session_interval == 0);
      // No check reads this flag, because the writer's vendor mode switches clear it too.
      live->firewall = i % 2;
      sip_config_unlock();
      if (!pair_ok) ++torn;
      char proxy[64];
      uint16_t port = 0;
      ua_get_server_settings(proxy, sizeof proxy, &port, nullptr, 0, nullptr, nullptr, 0);
      if (std::chrono::steady_clock::now() > deadline) break;
    }
  });

  writer.join();
  reader.join();
  stack.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
