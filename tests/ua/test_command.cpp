// The phone-core functions: which command each posts (with the rewrites), the DTMF modes, the
// in-band and RFC 2833 hand-overs to the audio session, the bounded shutdown sequence, and the
// test parse of a file holding one SIP message.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/kernel/paths.h"
#include "tests/support/manual_clock.h"
#include "tests/support/media_fake.h"
#include "tests/support/temp_root.h"
#include "ua/command.h"
#include "sip/config.h"
#include "ua/core.h"
#include "ua/media_control.h"
#include "ua/receiver.h"
#include "os/kernel/clock.h"

namespace {

struct Posted {
  int code;
  int parts;
  std::string text;  // target, message text, or the first part's type and body
};

std::mutex g_mutex;
std::vector<Posted> g_posted;

int recorder(const UaCommand* c, const SipBodyPart* parts, int count) {
  Posted p{c->code, count, ""};
  if (c->code == 1 || c->code == 13) p.text = c->u.target;
  if (c->code == 16) p.text = c->u.text;
  if (c->code == 4) p.text = std::string(1, c->u.digit);
  if (c->code == 9) p.text = std::string(c->u.accounts.entries[0].user) + "/" +
                             c->u.accounts.entries[0].password + "/" +
                             c->u.accounts.entries[0].realm;
  if (c->code == 15) p.text = std::string(c->u.line.registrar_address) + " " + c->u.line.user;
  if (c->code == 17) p.text = std::to_string(c->u.value);
  if (count > 0 && parts)
    p.text = (c->code == UA_CMD_MESSAGE ? std::string(c->u.text) + " " : std::string()) +
             std::string(parts[0].content_type) + " " +
             std::string(parts[0].body, static_cast<size_t>(parts[0].length));
  std::lock_guard<std::mutex> lock(g_mutex);
  g_posted.push_back(p);
  return 0;
}

std::vector<Posted> posted() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_posted;
}

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_posted.clear();
    }
    ua_set_command_callback(recorder);
    media_fake_reset();
    LineRecord* line = ua_line(0);
    line->active_calls = 0;
    line->busy = 0;
    ua_pending_init();
  }
};

TEST_F(Commands, EachPhoneCoreFunctionPostsItsCommand) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<int> codes;
    std::string text;
  };
  const Case cases[] = {
      {"call", [] { ua_core_call("bob"); }, {1}, "bob"},
      {"answer", [] { ua_core_answer(1); }, {2}, ""},
      {"decline", [] { ua_core_answer(0); }, {10}, ""},
      {"answer 2", [] { ua_core_answer(2); }, {}, ""},
      {"hangup becomes 0", [] { ua_core_hangup(); }, {0}, ""},
      {"hold", [] { ua_core_hold(); }, {14}, ""},
      {"transfer", [] { ua_core_transfer("carol@h"); }, {13}, "carol@h"},
      {"message with its target and part", [] {
         SipBodyPart part{};
         part.content_type = "text/plain";
         part.body = const_cast<char*>("hi there");
         part.length = 8;
         ua_core_send_message("bob@h", &part, 1);
       },
       {16}, "bob@h text/plain hi there"},
      {"message in the dialog", [] {
         SipBodyPart part{};
         part.content_type = "text/plain";
         part.body = const_cast<char*>("hi");
         part.length = 2;
         ua_core_send_message("", &part, 1);
       },
       {16}, " text/plain hi"},
      {"account", [] { ua_core_set_account("u", "p", "r"); }, {9}, "u/p/r"},
      {"line", [] { ua_core_configure_line("", 5060, "127.0.0.3", 5060, 60, "U", "u"); },
       {15}, "127.0.0.3 u"},
      {"info", [] { ua_core_send_info("text/plain", "abc"); }, {18}, "text/plain abc"},
      {"attended twice", [] { ua_core_set_attended_transfer(1); }, {17, 17}, "1"},
      {"blind twice", [] { ua_core_set_attended_transfer(0); }, {17, 17}, "0"},
      {"attended 3", [] { ua_core_set_attended_transfer(3); }, {}, ""},
      {"end after call end becomes 0", [] {
         UaCommand c{};
         c.code = 12;
         ua_command(&c, nullptr, 0);
       },
       {0}, ""},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_posted.clear();
    }
    c.call();
    auto got = posted();
    std::vector<int> codes;
    for (const auto& p : got) codes.push_back(p.code);
    EXPECT_EQ(codes, c.codes) << c.name;
    if (!got.empty()) {
      EXPECT_EQ(got.back().text, c.text) << c.name;
    }
  }
}

TEST_F(Commands, TheFirstTransferModeCopyTravelsWithoutParts) {
  ua_core_set_attended_transfer(1);
  auto got = posted();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].parts, 0);
  EXPECT_EQ(got[1].parts, 0);
}

TEST_F(Commands, DtmfModesChooseHowADigitIsSent) {
  struct Case {
    int mode;
    int line_mode;
    bool info;
    bool rfc2833;
    bool inband;
  };
  const Case cases[] = {{1, 1, false, true, false}, {2, 2, false, false, true},
                        {3, 3, false, true, true},  {4, 4, true, false, false},
                        {5, 5, true, false, true},  {7, 0, false, false, false},
                        {0, 0, false, false, false}};
  MediaSession* audio = qxMediaAudioSession();
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_posted.clear();
    }
    media_fake_reset();
    audio->running = 1;
    audio->telephone_events = 1;
    ua_core_set_dtmf_mode(c.mode);
    EXPECT_EQ(ua_line(0)->dtmf_mode, c.line_mode) << c.mode;
    EXPECT_EQ(ua_core_dtmf_mode(), c.mode);
    ua_core_send_dtmf('5', 100);
    auto got = posted();
    EXPECT_EQ(!got.empty() && got[0].code == 4 && got[0].text == "5", c.info) << c.mode;
    EXPECT_EQ(audio->rfc2833_digit.load() == '5', c.rfc2833) << c.mode;
    if (c.rfc2833) {
      EXPECT_EQ(audio->rfc2833_duration.load(), 400);
    }
    EXPECT_EQ(audio->tone_state.load() == -1, c.inband) << c.mode;
    if (c.inband) {
      EXPECT_EQ(audio->tone_code.load(), 5);
      EXPECT_EQ(audio->tone_duration.load(), 100);
    }
  }
  ua_core_set_dtmf_mode(0);
}

TEST_F(Commands, InbandToneCodesAndRefusals) {
  struct Case {
    char digit;
    int result;
    int code;  // 0: no tone started
  };
  const Case cases[] = {{'1', 1, 1}, {'9', 1, 9}, {'0', 1, 11}, {'*', 1, 10},
                        {'#', 1, 12}, {'!', 1, 0}, {'A', 0, 0},  {'x', 0, 0}};
  MediaSession* audio = qxMediaAudioSession();
  for (const auto& c : cases) {
    media_fake_reset();
    audio->running = 1;
    EXPECT_EQ(ua_core_dtmf_inband(c.digit, 80), c.result) << c.digit;
    EXPECT_EQ(audio->tone_code.load(), c.code) << c.digit;
    EXPECT_EQ(audio->tone_state.load(), c.code ? -1 : 0) << c.digit;
  }
  // Refused while no session runs, while it stops, and while a tone plays.
  media_fake_reset();
  EXPECT_EQ(ua_core_dtmf_inband('1', 80), 0);
  audio->running = 1;
  audio->stopping = 1;
  EXPECT_EQ(ua_core_dtmf_inband('1', 80), 0);
  audio->stopping = 0;
  audio->tone_state = 40;
  EXPECT_EQ(ua_core_dtmf_inband('1', 80), 0);
}

// A touch-tone request is taken by the media engine's sending thread while the user agent
// writes it: the engine reads the request's published word first (the in-band code, the
// telephone-event digit) and then its duration, so the duration it takes is always the one
// asked for, also on a phone's first key (when the last duration is still 0). The engine's
// side is played by a thread reading in that order, against many requests in a row.
TEST_F(Commands, ATouchToneRequestIsTakenWhole) {
  MediaSession* audio = qxMediaAudioSession();
  media_fake_reset();
  audio->running = 1;
  audio->telephone_events = 1;
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0}, wrong{0};
  std::thread engine([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(330);
    while (!stop.load() && std::chrono::steady_clock::now() < until) {
      if (audio->tone_code.load() != 0) {
        if (audio->tone_state.load() < 0 && audio->tone_duration.load() != 400) ++wrong;
        audio->tone_code = 0;
        audio->tone_state = -1;
        ++taken;
      }
      if (audio->rfc2833_digit.load() != 0) {
        if (audio->rfc2833_duration.load() != 1600) ++wrong;
        audio->rfc2833_digit = 0;
        ++taken;
      }
    }
  });
  // A count of requests, not a rate: on a loaded machine each hand-over between the two
  // threads can take tens of milliseconds, and the fault shows within a few hundred requests.
  // The time bound only keeps a stalled run from hanging.
  constexpr int kRequests = 2000;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  int asked = 0;
  for (int i = 0; i < kRequests && wrong.load() == 0 && std::chrono::steady_clock::now() < until; ++i) {
    // The words as a phone leaves them before its first key.
    const bool inband = (i % 2) == 0;
    if (inband) {
      audio->tone_duration = 0;
      audio->tone_state = -1;
      ASSERT_EQ(ua_core_dtmf_inband('5', 400), 1);
    } else {
      audio->rfc2833_duration = 0;
      ASSERT_EQ(ua_core_dtmf_rfc2833('5', 1600), 1);
    }
    ++asked;
    // Taken before the next request (bounded: the engine thread spins).
    const auto wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (taken.load() < asked && std::chrono::steady_clock::now() < wait_until) std::this_thread::yield();
    ASSERT_EQ(taken.load(), asked) << "the engine thread took no request";
  }
  stop = true;
  engine.join();
  EXPECT_EQ(wrong.load(), 0) << "requests taken with a duration not asked for, of " << asked;
  EXPECT_EQ(asked, kRequests) << "the requests were not all made within the time bound";
}

TEST_F(Commands, Rfc2833NeedsARunningSessionWithTelephoneEvents) {
  MediaSession* audio = qxMediaAudioSession();
  media_fake_reset();
  audio->running = 1;
  EXPECT_EQ(ua_core_dtmf_rfc2833('#', 100), 0);
  audio->telephone_events = 1;
  EXPECT_EQ(ua_core_dtmf_rfc2833('#', 100), 1);
  EXPECT_EQ(audio->rfc2833_digit.load(), '#');
  audio->stopping = 1;
  EXPECT_EQ(ua_core_dtmf_rfc2833('1', 100), 0);
}

TEST_F(Commands, Rfc2833RefusesKeysWithoutACodeAndADigitWhileOneIsPending) {
  MediaSession* audio = qxMediaAudioSession();
  media_fake_reset();
  audio->running = 1;
  audio->telephone_events = 1;
  for (char c : {'x', 'E', ' ', '+'}) EXPECT_EQ(ua_core_dtmf_rfc2833(c, 100), 0) << c;
  EXPECT_EQ(audio->rfc2833_digit.load(), 0);
  EXPECT_EQ(ua_core_dtmf_rfc2833('d', 100), 1);
  EXPECT_EQ(ua_core_dtmf_rfc2833('7', 200), 0);  // 'd' is not sent yet
  EXPECT_EQ(audio->rfc2833_digit.load(), 'd');
  EXPECT_EQ(audio->rfc2833_duration.load(), 100);
  audio->rfc2833_digit = 0;  // the engine sent its end packets
  EXPECT_EQ(ua_core_dtmf_rfc2833('7', 200), 1);
}

TEST_F(Commands, SettingFunctionsWriteTheSessionsDirectly) {
  media_fake_reset();
  ua_core_set_media_address("127.0.0.2");
  EXPECT_STREQ(qxMediaAudioSession()->local_address, "127.0.0.2");
  EXPECT_STREQ(qxMediaVideoSession()->local_address, "127.0.0.2");
  ua_core_set_video_session(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(qxMediaVideoSession()->height, 6);
  const int values[8] = {1, 0, 1, 0, 1, 1, 0, 9};
  ua_core_set_voice_switches(values);
  EXPECT_EQ(qxMediaAudioSession()->voice_switches[7], 9);
  char16_t wide[4];
  ua_narrow_to_wide(wide, "\xE9tage", 4);
  EXPECT_EQ(wide[0], u'\u00E9');
  EXPECT_EQ(wide[3], 0);
}

TEST_F(Commands, AudioAndVideoCodecSettingsReachMediaControlAndTheBlock) {
  const int values[16] = {30, 20, 0, 6, 0, 45, 1, 1, 1, 0, 1, 0, 1, 1, 0, 7};
  ua_core_set_audio_codec("G.711 uLaw", values);
  char name[32];
  ua_media_configured_audio_codec(name, sizeof name);
  EXPECT_STREQ(name, "G.711 uLaw");
  EXPECT_EQ(ua_media_send_ptime(), 30);
  EXPECT_EQ(ua_media_receive_ptime(), 20);
  EXPECT_EQ(ua_media_buffers(), 6);
  EXPECT_EQ(ua_media_timeout(), 45);
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  EXPECT_EQ(cfg.single_codec, 1);
  EXPECT_EQ(cfg.adopt_peer_ptime, 1);
  EXPECT_EQ(qxMediaAudioSession()->voice_switches[7], 7);
  ua_core_set_video_codec(1, "none", 256, 0);
  ua_media_configured_video_codec(name, sizeof name);
  EXPECT_STREQ(name, "none");
  sip_config_snapshot(&cfg);
  EXPECT_EQ(cfg.video_receive, 1);
  EXPECT_EQ(cfg.video_max_bitrate, 256);
  EXPECT_EQ(cfg.video_cif, 0);
}

TEST_F(Commands, ServerModesSetTheVendorSwitches) {
  struct Case {
    int type;
    int im, identity_proxy, dmh, vendor, ping;
  };
  const Case cases[] = {{1, 1, 0, 1, 1, 85}, {2, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 85}};
  for (const auto& c : cases) {
    ua_core_set_server_mode(3, c.type, 1, "guid-1");
    SipConfig cfg;
    sip_config_snapshot(&cfg);
    EXPECT_EQ(cfg.im_mode, c.im) << c.type;
    EXPECT_EQ(cfg.identity_host_proxy, c.identity_proxy) << c.type;
    EXPECT_EQ(cfg.dmh, c.dmh) << c.type;
    EXPECT_EQ(cfg.vendor_mode, c.vendor) << c.type;
    EXPECT_EQ(cfg.keepalive_interval, c.ping) << c.type;
    EXPECT_EQ(cfg.rport, 1);
    EXPECT_STREQ(cfg.guid, "guid-1");
  }
  ua_core_set_server_mode(0, 0, 0, "");
}

// With no call and no pending request, the shutdown sends command 8 at once and waits for
// line 0 to finish unregistering, at most 10 s (on the manual clock: no real time passes).
TEST_F(Commands, ShutdownUnregistersAndWaitsAtMostTenSeconds) {
  LineRecord* line = ua_line(0);
  line->busy = UA_LINE_REGISTERED;  // never cleared: the bound ends the wait
  duvra_test::ManualClock clock;
  const uint64_t t0 = clock.Now();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> ended_at{0};
  std::thread shutdown([&] {
    UaCommand stop{};
    stop.code = 7;
    ua_command(&stop, nullptr, 0);
    ended_at = os::ClockNow();
    done = true;
  });
  EXPECT_TRUE(clock.DriveUntil([&] { return done.load(); }, 100, 30000));
  shutdown.join();
  auto got = posted();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, 7);
  EXPECT_EQ(got[1].code, 8);
  const uint64_t waited = ended_at.load() - t0;
  EXPECT_GE(waited, UA_UNREGISTER_WAIT_MS);
  // The bound ended it: its last poll step and the driver's steps at most past it.
  EXPECT_LT(waited, UA_UNREGISTER_WAIT_MS + UA_UNREGISTER_POLL_MS + 1000);
  line->busy = 0;
}

// The shutdown waits for the calls to be released before it unregisters.
TEST_F(Commands, ShutdownWaitsForTheCallsBeforeUnregistering) {
  LineRecord* line = ua_line(0);
  line->active_calls = 1;
  std::atomic<bool> eight_seen_early{false};
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    for (const auto& p : posted())
      if (p.code == 8) eight_seen_early = true;
    line->active_calls = 0;
  });
  UaCommand stop{};
  stop.code = 7;
  auto t0 = std::chrono::steady_clock::now();
  ua_command(&stop, nullptr, 0);
  releaser.join();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - t0)
                .count();
  EXPECT_FALSE(eight_seen_early.load());
  EXPECT_GE(ms, 550);
  EXPECT_LT(ms, 9000);  // well before the 10 s bound: the release ended the wait
  auto got = posted();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].code, 8);
}

}  // namespace

// The user agent's test parse reads one SIP message from a handheld file and parses it as a
// received datagram would be: 0 parsed, 1 not. Only read modes are taken, and nothing larger
// than one datagram is read.
TEST(CoreTestParse, AFileHoldingOneSipMessage) {
  TempRoot root;
  auto write = [](const char* handheld, const std::string& bytes) {
    const std::string path = os::MapPath(std::string_view(handheld));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const std::string request =
      "OPTIONS sip:1003@127.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:5060;branch=z9hG4bK-c1\r\n"
      "Max-Forwards: 70\r\nFrom: <sip:probe@127.0.0.3>;tag=p1\r\nTo: <sip:1003@127.0.0.2>\r\n"
      "Call-ID: c1@127.0.0.3\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  const std::string response =
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.3:5060;branch=z9hG4bK-c2\r\n"
      "From: <sip:probe@127.0.0.3>;tag=p2\r\nTo: <sip:1003@127.0.0.2>;tag=q2\r\n"
      "Call-ID: c2@127.0.0.3\r\nCSeq: 2 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  const std::string kept = write("\\Temp\\request.txt", request);
  write("\\Temp\\response.txt", response);
  write("\\Temp\\junk.txt", "no SIP here\r\n\r\n");
  write("\\Temp\\empty.txt", "");
  write("\\Temp\\datagram.txt", request + std::string(65536 - request.size(), ' '));  // one byte too many
  struct Case {
    const char* file;
    const char* mode;
    int result;
  } cases[] = {
      {"\\Temp\\request.txt", "r", 0},   {"\\Temp\\request.txt", "rb", 0},
      {"\\Temp\\response.txt", "r", 0},  {"\\Temp\\request.txt", "w", 1},
      {"\\Temp\\request.txt", "a", 1},   {"\\Temp\\junk.txt", "r", 1},
      {"\\Temp\\empty.txt", "r", 1},     {"\\Temp\\datagram.txt", "r", 1},
      {"\\Temp\\missing.txt", "r", 1},   {nullptr, "r", 1},
      {"\\Temp\\request.txt", nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file ? c.file : "(null)") + " " + (c.mode ? c.mode : "(null)"));
    EXPECT_EQ(ua_core_test_parse(c.file, c.mode), c.result);
  }
  // The write modes left the file as it was.
  std::ifstream in(kept, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), request);
}
