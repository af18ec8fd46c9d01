// Several application threads drive the running user agent at once (commands, settings,
// DTMF, received datagrams) and then stop it; run under ThreadSanitizer by make tsan. Every
// loop is bounded in count and the whole run in time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sip/config.h"
#include "tests/support/app_fake.h"
#include "tests/support/media_fake.h"
#include "ua/command.h"
#include "ua/core.h"
#include "ua/links.h"
#include "ua/receiver.h"

namespace {

constexpr const char* kLocal = "127.0.0.7";

TEST(UaStress, ConcurrentCommandsSettingsAndDatagramsThenStop) {
  app_fake_reset();
  media_fake_reset();
  ua_links_install();
  ASSERT_EQ(ua_core_start(qxPhoneMediaEvent, 0, kLocal, 0), 1);
  sip_config_apply_line("", 5060, "Stress", "stress");
  sip_config_set_registrar("", 5060);

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // Application threads: commands that reach no call and settings.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([t, &go] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        switch ((i + t) % 5) {
          case 0: ua_core_hold(); break;
          case 1: ua_core_set_dtmf_mode(i % 6); break;
          case 2: ua_core_send_dtmf('1', 50); break;
          case 3: ua_core_set_session_timer(i % 2 ? 1800 : 0); break;
          case 4: ua_core_set_attended_transfer(i % 2); break;
        }
      }
    });
  }
  // A peer sending requests that the user agent answers on its own.
  threads.emplace_back([&go] {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.8", &peer.sin_addr);
    peer.sin_port = htons(5060);
    bind(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    sockaddr_in ua{};
    ua.sin_family = AF_INET;
    inet_pton(AF_INET, kLocal, &ua.sin_addr);
    ua.sin_port = htons(5060);
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 100; ++i) {
      std::string m = "OPTIONS sip:stress@127.0.0.7 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.8:5060;branch=z9hG4bK-s" + std::to_string(i) +
                       "\r\nFrom: <sip:p@127.0.0.8>;tag=p\r\nTo: <sip:stress@127.0.0.7>\r\n"
                       "Call-ID: s" + std::to_string(i) + "@h\r\nCSeq: 1 OPTIONS\r\n"
                       "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
      sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&ua), sizeof ua);
      if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(fd);
  });
  go = true;
  for (auto& th : threads) th.join();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ua_core_stop(), 1);
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_LT(s.count(), 15);
  EXPECT_FALSE(ua_is_running());
  EXPECT_EQ(ua_receiver_running(), 0);
  // The stack starts again after an orderly stop.
  ASSERT_EQ(ua_core_start(qxPhoneMediaEvent, 0, kLocal, 0), 1);
  EXPECT_TRUE(ua_is_running());
  EXPECT_EQ(ua_core_stop(), 1);
  ua_set_links(nullptr);
}

}  // namespace
