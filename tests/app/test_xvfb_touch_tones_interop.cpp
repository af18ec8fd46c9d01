// Touch tones from the phone's own keypad, as its user sends them: the phone program
// (bin/duvra) under a private Xvfb on a veth adapter of the test's namespace, its keys
// clicked with xdotool, its Digits setting on "RFC2833 digits". The far side writes its
// descriptions as many softphones do (static types without rtpmap lines) and sends its media
// to GStreamer's RTP receiver, whose telephone-event depayloader reports each digit; tshark
// decodes every event packet (code, marker, timestamp, duration and
// the three end packets).
//  - The phone calls sipp, which answers "0 101" with only the event's rtpmap line.
//  - sipp calls the phone with "0 8 100 96": telephone-event at 16000 Hz (100) and at
//    8000 Hz (96); the phone's answer names 96, its 8000 Hz row, and the keys go out at 96.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/screen.h"
#include "app/state.h"
#include "app_fixture.h"
#include "phone_x_window.h"
#include "os/registry/registry.h"
#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/interop/sipp/sipp_peer.h"
#include "tests/support/interop.h"
#include "tests/support/ui_driver.h"
#include "tests/support/veth_net.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPhoneAddress = "10.0.9.2";
constexpr const char* kPeerAddress = "10.0.9.3";
constexpr int kMediaPort = 7078;
// The phone's window comes up within this on a machine at a load of 60 (a sanitized build
// starting beside a full test run); it is waited for, not slept.
constexpr int kWindowWithinMs = 120000;

pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Asks the program to end, and kills it when it has not within thirty seconds.
int Stop(pid_t pid) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

bool OptionsAnswered() {
  duvra_test::UdpProbe probe;
  if (!probe.open(kPeerAddress)) return false;
  const std::string branch = "z9hG4bK-" + std::to_string(Clock::now().time_since_epoch().count());
  const std::string request = std::string("OPTIONS sip:") + kPhoneAddress + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
                              kPeerAddress + ":" + std::to_string(probe.local_port()) + ";branch=" + branch +
                              "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@" + kPeerAddress + ">;tag=p1\r\nTo: <sip:" +
                              kPhoneAddress + ">\r\nCall-ID: " + branch +
                              "@probe\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  if (!probe.send_to(request, kPhoneAddress, 5060)) return false;
  return duvra_test::sip_status_of(probe.receive(500)) >= 200;
}

struct EventPacket {
  int payload_type = -1;
  long long timestamp = 0;
  bool marker = false;
  int event = -1;
  bool end = false;
  long long duration = -1;
};

// tshark on loopback (both ends of the pair are addresses of this namespace, so their
// traffic goes over it): a line per RTP packet from the phone (audio or event) and per
// mark (UDP to port 9), so the test knows when the capture runs and what went over the wire.
class Wire {
 public:
  ~Wire() { stop(); }
  bool start(const std::string& tshark, const std::string& errors) {
    return interop_start(&tshark_, tshark,
                         {"-i", "lo", "-n", "-l", "-d", "udp.port==" + std::to_string(kMediaPort) + ",rtp", "-Y",
                          "rtp || udp.dstport == 9", "-T", "fields", "-E", "separator=,", "-E", "occurrence=f", "-e",
                          "udp.dstport", "-e", "rtp.p_type", "-e", "rtp.timestamp", "-e", "rtp.marker", "-e",
                          "rtpevent.event_id", "-e", "rtpevent.end_of_event", "-e", "rtpevent.duration"},
                         errors);
  }
  bool live() {
    duvra_test::UdpProbe probe;
    if (!probe.open(kPhoneAddress)) return false;
    const auto end = Clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 150 && Clock::now() < end; ++i) {
      probe.send_to("mark", kPeerAddress, 9);
      if (read_until([&] { return marks_ > 0; }, 200)) return true;
    }
    return false;
  }
  bool read_until(const std::function<bool()>& enough, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string line;
    for (int i = 0; i < 200000 && !enough(); ++i) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || !interop_read_raw_line(&tshark_, &line, static_cast<int>(left))) break;
      take(line);
    }
    return enough();
  }
  size_t ends() const {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const EventPacket& p) { return p.end; }));
  }
  std::string shown() const { return text_; }
  void stop() {
    if (tshark_.pid <= 0) return;
    kill(tshark_.pid, SIGINT);
    if (!interop_wait_exit(&tshark_, 10000)) interop_stop(&tshark_, 500);
    interop_stop(&tshark_, 500);
  }
  std::vector<EventPacket> events;
  size_t audio = 0;  // audio packets of the phone's stream

 private:
  static bool flag(const std::string& field) { return field == "1" || field == "True"; }
  void take(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream in(line);
    std::string field;
    while (f.size() < 8 && std::getline(in, field, ',')) f.push_back(field);
    f.resize(7);
    if (f[0] == "9") {
      ++marks_;
      return;
    }
    if (f[1].empty()) return;
    if (f[4].empty()) {
      ++audio;
      return;
    }
    if (text_.size() < 20000) text_ += "\n  " + line;
    EventPacket p;
    p.payload_type = std::atoi(f[1].c_str());
    p.timestamp = std::atoll(f[2].c_str());
    p.marker = flag(f[3]);
    p.event = std::atoi(f[4].c_str());
    p.end = flag(f[5]);
    p.duration = std::atoll(f[6].c_str());
    events.push_back(p);
  }
  InteropProcess tshark_;
  std::string text_;
  int marks_ = 0;
};

// GStreamer's RTP receiver on the peer's media port: the telephone-event payload type of
// the call is demultiplexed to the DTMF depayloader, which posts a "dtmf-event" message on
// the bus for each digit; gst-launch prints the messages (-m). The sinks take every buffer
// at once: a sink waiting on the clock held the receiver after its first packet.
class DigitReceiver {
 public:
  ~DigitReceiver() { stop(); }
  // Returns once the pipeline plays (its socket bound): a first start in the test's fresh
  // home builds GStreamer's plugin registry, which on a busy machine takes seconds, and
  // events sent before then would be lost.
  bool start(int event_pt, const std::string& errors) {
    const std::string pt = std::to_string(event_pt);
    if (!interop_start(&gst_, interop_find_program("gst-launch-1.0"),
                       {"-m", "-e", "udpsrc", "address=" + std::string(kPeerAddress), "port=" + std::to_string(kMediaPort),
                        "caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=TELEPHONE-EVENT,payload=" + pt,
                        "!", "rtpptdemux", "name=d", "d.src_" + pt, "!", "rtpdtmfdepay", "!", "fakesink", "sync=false",
                        "async=false", "d.src_0", "!", "fakesink", "sync=false", "async=false"},
                       errors))
      return false;
    const auto end = Clock::now() + std::chrono::seconds(60);
    std::string line;
    for (int i = 0; i < 10000; ++i) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || !interop_read_raw_line(&gst_, &line, static_cast<int>(left))) return false;
      take(line);
      if (line.find("Setting pipeline to PLAYING") != std::string::npos) return true;
    }
    return false;
  }
  // The digits' event numbers, in order (the depayloader reports each event once).
  std::vector<int> stop() {
    if (gst_.pid > 0) {
      kill(gst_.pid, SIGINT);
      std::string line;
      for (int i = 0; i < 10000 && interop_read_raw_line(&gst_, &line, 5000); ++i) take(line);
      if (!interop_wait_exit(&gst_, 5000)) interop_stop(&gst_, 500);
      interop_stop(&gst_, 500);
    }
    return numbers_;
  }
  std::string shown() const { return text_; }

 private:
  void take(const std::string& line) {
    const size_t at = line.find("dtmf-event");
    if (at == std::string::npos) return;
    if (text_.size() < 8000) text_ += "\n  " + line;
    const size_t n = line.find("number=(int)", at);
    if (n == std::string::npos) return;
    numbers_.push_back(std::atoi(line.c_str() + n + 12));
  }
  InteropProcess gst_;
  std::vector<int> numbers_;
  std::string text_;
};

// The size and time of the last change of the phone's call log (DuvraCalls.db, wherever it
// lies under its root); empty while there is none.
std::string CallLogStamp(const std::string& root) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(root, error), end;
  for (int seen = 0; !error && it != end && seen < 10000; it.increment(error), ++seen) {
    if (it->path().filename() != "DuvraCalls.db") continue;
    const auto size = std::filesystem::file_size(it->path(), error);
    const auto time = std::filesystem::last_write_time(it->path(), error);
    if (error) return "";
    return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
  }
  return "";
}

int EventCode(char key) {
  if (key == '*') return 10;
  if (key == '#') return 11;
  return key - '0';
}

uint32_t KeyCommand(char key) {
  if (key == '*') return QXBTN_STAR;
  if (key == '#') return QXBTN_HASH;
  return static_cast<uint32_t>(QXBTN_0 + (key - '0'));
}

class XvfbTouchTones : public AppRootTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "sipp", "tshark", "gst-launch-1.0"})
      ASSERT_TRUE(duvra_test::HaveProgram(tool)) << tool << " is missing (scripts/deps installs it)";
    std::string why;
    ASSERT_TRUE(veth_net_entered() || veth_net_enter(&why)) << why;
  }

  // Each key in turn: pressed once the previous one's three end packets were on the wire.
  // Checks the events as tshark decoded them and the digits the receiver reported.
  void SendKeysAndCheck(PhoneXWindow& window, Wire* wire, const std::string& keys, int event_pt) {
    // The call's audio runs before any key: the call is connected.
    const size_t audio_before = wire->audio;
    ASSERT_TRUE(wire->read_until([&] { return wire->audio >= audio_before + 10; }, 30000)) << "no audio from the phone";
    const size_t before = wire->events.size();
    const size_t ends_before = wire->ends();
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_TRUE(window.PressKey(KeyCommand(keys[i]))) << window.last_error();
      ASSERT_TRUE(wire->read_until([&] { return wire->ends() >= ends_before + 3 * (i + 1); }, 30000))
          << "the end of key " << keys[i] << " on the wire:" << wire->shown();
    }
    std::vector<std::vector<EventPacket>> events;
    for (size_t k = before; k < wire->events.size(); ++k) {
      const EventPacket& p = wire->events[k];
      if (events.empty() || events.back().front().timestamp != p.timestamp) events.emplace_back();
      events.back().push_back(p);
    }
    ASSERT_EQ(events.size(), keys.size()) << wire->shown();
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(std::string("key ") + keys[i]);
      const std::vector<EventPacket>& e = events[i];
      ASSERT_GE(e.size(), 4u) << wire->shown();
      size_t ends = 0;
      for (size_t k = 0; k < e.size(); ++k) {
        EXPECT_EQ(e[k].payload_type, event_pt);
        EXPECT_EQ(e[k].event, EventCode(keys[i]));
        EXPECT_EQ(e[k].marker, k == 0) << "packet " << k;
        if (k > 0) {
          EXPECT_GE(e[k].duration, e[k - 1].duration) << "packet " << k;
        }
        if (e[k].end) {
          ++ends;
          // A key's 400 ms press is sent as an event of 1600 timestamp units.
          EXPECT_EQ(e[k].duration, 1600) << "packet " << k;
        } else {
          EXPECT_EQ(ends, 0u) << "an event packet after its end";
          EXPECT_LT(e[k].duration, 1600) << "packet " << k;
        }
      }
      EXPECT_EQ(ends, 3u) << wire->shown();
    }
  }

  std::string display_;
};

TEST_F(XvfbTouchTones, KeypadDigitsReachTheFarEndAsTelephoneEventsBothWays) {
  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:00:00:02", std::string(kPhoneAddress) + "/24"},
                            {"peer0", "02:00:00:00:00:03", std::string(kPeerAddress) + "/24"}));
  ASSERT_TRUE(veth_wait_running("eth0", true));
  ASSERT_TRUE(veth_wait_running("peer0", true));
  Wire wire;
  ASSERT_TRUE(wire.start(interop_find_program("tshark"), dir_ + "/tshark.err"));
  ASSERT_TRUE(wire.live()) << "the capture never started";

  duvra_test::Xvfb server(640, 480);
  ASSERT_TRUE(server.ok());
  server.Export();
  display_ = server.display();
  temp_.SetEnv("DUVRA_SCREEN", "240x320@96");
  temp_.SetEnv("DUVRA_AUDIO", "wav");
  temp_.SetEnv("DUVRA_AUDIO_CAPTURE", "tone:1000");
  const std::string played = dir_ + "/played.wav";
  temp_.SetEnv("DUVRA_AUDIO_PLAYBACK", played.c_str());
  // Direct dialling to the peer, touch tones as RFC 2833 events, calls answered at once.
  AccountPreset();
  const char16_t* key = u"SOFTWARE\\Zenvaro\\Duvra";
  os::RegSetString(os::HKEY_CURRENT_USER, key, u"SIPproxy1", u"10.0.9.3");
  os::RegSetString(os::HKEY_CURRENT_USER, key, u"SIPreg1", u"10.0.9.3");
  os::RegSetDword(os::HKEY_CURRENT_USER, key, u"bSIPdirectDial", 1);
  os::RegSetDword(os::HKEY_CURRENT_USER, key, u"dwSIPdtmf", 1);
  os::RegSetDword(os::HKEY_CURRENT_USER, key, u"bAutoAnswer", 1);
  os::RegFlush();
  os::RegClose();
  qxBtnTableInit();

  pid_t phone = Spawn({std::string(DUVRA_BINARY_DIR) + "/bin/duvra"});
  ASSERT_GT(phone, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() { Stop(pid); }
  } reaper{phone};
  PhoneXWindow window(display_);
  ASSERT_TRUE(window.Wait(kWindowWithinMs)) << "no phone window appeared on " << display_;
  ASSERT_TRUE(ui_driver::WaitUntil([] { return OptionsAnswered(); }, 60000)) << "the phone's agent never answered";

  {
    SCOPED_TRACE("the phone calls");
    duvra_test::SippPeer sipp;
    ASSERT_TRUE(duvra_test::sipp_start(&sipp, "tones_uas_events_no_rtpmap.xml", kPeerAddress))
        << duvra_test::sipp_diagnostics(sipp);
    DigitReceiver digits;
    ASSERT_TRUE(digits.start(101, dir_ + "/gst-out.err"));
    // The phone takes keys once its start-up has run: a try is repeated only when no INVITE
    // came for half a minute.
    bool invited = false;
    for (int attempt = 0; attempt < 4 && !invited; ++attempt) {
      // A click that was not delivered (a busy X server, or a window replaced meanwhile)
      // spoils this try's number: the next try starts again with CLEAR, in the window of
      // that moment.
      bool clicked = true;
      for (uint32_t id : {uint32_t{QXBTN_CLEAR}, uint32_t{QXBTN_1}, uint32_t{QXBTN_0}, uint32_t{QXBTN_0},
                          uint32_t{QXBTN_4}, uint32_t{QXBTN_TALK}})
        if (!(clicked = window.ClickKey(id))) break;
      if (!clicked) continue;
      invited = ui_driver::WaitUntil([&] { return duvra_test::sipp_received_count(sipp, "INVITE") > 0; }, 30000);
    }
    ASSERT_TRUE(invited) << window.last_error() << "\n" << duvra_test::sipp_diagnostics(sipp);
    ASSERT_TRUE(ui_driver::WaitUntil([&] { return duvra_test::sipp_received_count(sipp, "ACK") > 0; }, 20000))
        << duvra_test::sipp_diagnostics(sipp);
    SendKeysAndCheck(window, &wire, "15#0", 101);
    ASSERT_TRUE(window.PressKey(QXBTN_TALK)) << window.last_error();
    EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 30000)) << duvra_test::sipp_diagnostics(sipp);
    EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
    const std::vector<int> heard = digits.stop();
    EXPECT_EQ(heard, (std::vector<int>{1, 5, 11, 0})) << digits.shown();
  }
  {
    SCOPED_TRACE("the phone is called");
    DigitReceiver digits;
    ASSERT_TRUE(digits.start(96, dir_ + "/gst-in.err"));
    const std::string log_before = CallLogStamp(temp_.root());
    duvra_test::SippPeer sipp;
    ASSERT_TRUE(duvra_test::sipp_start(&sipp, "tones_uac_events_offer.xml", kPeerAddress, {},
                                       std::string(kPhoneAddress) + ":5060"))
        << duvra_test::sipp_diagnostics(sipp);
    ASSERT_TRUE(ui_driver::WaitUntil([&] { return duvra_test::sipp_messages(sipp).find("SIP/2.0 200") != std::string::npos; }, 30000))
        << duvra_test::sipp_diagnostics(sipp);
    // The answer names the offer's 8000 Hz event type beside the codec, never the 16000 Hz one.
    const std::string trace = duvra_test::sipp_messages(sipp);
    const size_t ok = trace.find("SIP/2.0 200");
    const std::string answer = trace.substr(ok, 2000);
    EXPECT_NE(answer.find(" 96\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("a=rtpmap:96 telephone-event/8000"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("a=rtpmap:100"), std::string::npos) << answer;
    // The keypad sends touch tones into the call once the phone's screen has taken the
    // answered call as connected, which sets the call's medium (before that a key goes to the
    // cellular line); it logs the received call in the same step. On a busy machine that
    // comes well after the answer and the call's first audio, so the keys wait for the log.
    ASSERT_TRUE(ui_driver::WaitUntil([&] { return CallLogStamp(temp_.root()) != log_before; }, 30000))
        << "the phone never logged the answered call";
    SendKeysAndCheck(window, &wire, "72*", 96);
    if (HasFailure()) ADD_FAILURE() << duvra_test::sipp_diagnostics(sipp);
    ASSERT_TRUE(window.PressKey(QXBTN_TALK)) << window.last_error();
    EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 30000)) << duvra_test::sipp_diagnostics(sipp);
    EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
    const std::vector<int> heard = digits.stop();
    EXPECT_EQ(heard, (std::vector<int>{7, 2, 10})) << digits.shown();
  }

  reaper.pid = -1;
  const int status = Stop(phone);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
