// HTTP media fetch against the local HTTP server: each reply kind and what is done with
// it, refused sources and targets, a stop in the middle, the size cap, the time bound on a
// trickled reply, shutdown during a download, and the media player's window asked to close.
#include "platform/fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "os/kernel/paths.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "tests/support/held_end.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPictureMessage = 3250;
const char16_t* const kFolder = u"\\Program Files\\Duvra";

// The sound side, recorded.
std::atomic<int> g_tone_stops{0}, g_sound_stops{0}, g_loops{0};
std::u16string g_looped;
void ToneStop() { ++g_tone_stops; }
void SoundsStop() { ++g_sound_stops; }
int ToneLoop(const char16_t* path) {
  g_looped = path;
  ++g_loops;
  return 1;
}

std::atomic<int> g_media_close{0}, g_media_destroy{0};
os::LRESULT MediaProc(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  if (m == os::WM_CLOSE) {
    ++g_media_close;
    return 0;  // the player decides for itself; it stays open here
  }
  if (m == os::WM_DESTROY) ++g_media_destroy;
  return os::DefWindowProc(w, m, wp, lp);
}
os::LRESULT SinkProc(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  return os::DefWindowProc(w, m, wp, lp);
}

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    folder_ = os::MapPath(std::u16string_view(kFolder));
    ASSERT_TRUE(os::MakeDirs(folder_));
    os::RegisterWindowClass(u"FetchSink", SinkProc);
    sink_ = os::CreateWindow(u"FetchSink", u"sink");
    ASSERT_NE(sink_, nullptr);
    FetchSoundOps ops{ToneStop, SoundsStop, ToneLoop};
    qxFetchSetSoundOps(&ops);
    g_tone_stops = g_sound_stops = g_loops = 0;
    g_looped.clear();
  }
  void TearDown() override {
    qxFetchShutdown();
    qxFetchSetMaxTime(0);
    if (sink_) os::DestroyWindow(sink_);
  }

  std::u16string Url(const char* path) { return os::Widen(server_.base() + path); }
  std::u16string Target(const char16_t* name) { return std::u16string(kFolder) + u"\\" + name; }

  bool WaitIdle(int timeout_ms = 20000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (qxFetchBusy() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !qxFetchBusy();
  }
  // The picture notices waiting for the sink (the fetch has ended before this is called).
  std::vector<std::u16string> Notices() {
    std::vector<std::u16string> out;
    os::MSG msg;
    for (int i = 0; i < 100 && os::PeekMessage(&msg, sink_, kPictureMessage, kPictureMessage, os::PM_REMOVE); ++i) {
      out.emplace_back(reinterpret_cast<const char16_t*>(msg.lParam));
      EXPECT_EQ(qxFetchNoticeRelease(msg.lParam), 1);
      EXPECT_EQ(qxFetchNoticeRelease(msg.lParam), 0);
    }
    return out;
  }
  std::string HostFile(const char16_t* name) { return folder_ + "/" + os::Narrow(name); }
  size_t FileSize(const char16_t* name) {
    std::error_code ec;
    auto n = std::filesystem::file_size(HostFile(name), ec);
    return ec ? static_cast<size_t>(-1) : static_cast<size_t>(n);
  }
  // Waits until a download has written some of its bytes into the named file.
  bool WaitBytes(const char16_t* name, int timeout_ms = 20000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (size_t n = FileSize(name); n == 0 || n == static_cast<size_t>(-1); n = FileSize(name)) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  TempRoot root_;
  MediaHttpServer server_;
  std::string folder_;
  os::HWND sink_ = nullptr;
};

TEST_F(Fetch, RepliesAndWhatIsDoneWithThem) {
  const size_t kNone = static_cast<size_t>(-1);
  struct Case {
    const char* path;
    const char16_t* target;
    size_t written;            // bytes in the target file afterwards (kNone: no file)
    const char16_t* notice;    // the picture notice, or null
    int loops;                 // ring sounds started
  };
  const Case cases[] = {
      {"/pic.jpg", u"remoteRing.jpg", 3000, u"remoteRing.jpg", 0},
      {"/pic.gif", u"remoteRing.gif", 800, u"remoteRing.gif", 0},
      {"/chunked.jpg", u"remoteRing.bmp", 5000, u"remoteRing.bmp", 0},
      {"/redirect.jpg", u"remoteRing.jpg", 3000, u"remoteRing.jpg", 0},
      {"/empty.jpg", u"remoteRing.jpg", 0, u"remoteRing.jpg", 0},
      {"/ring.wav", u"remoteRing.wav", 20000, nullptr, 1},
      {"/video.wmv", u"remoteRing.wmv", 5000, nullptr, 0},
      // A PNG reply is not stored; a ".jpg" target (any case) names default.jpg instead.
      {"/pic.png", u"remoteRing.JPG", kNone, u"default.jpg", 0},
      // Error pages are never written, shown or played.
      {"/missing.wav", u"remoteRing.wav", kNone, nullptr, 0},
      {"/missing.jpg", u"remoteRing.jpg", kNone, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::filesystem::remove_all(folder_);
    ASSERT_TRUE(os::MakeDirs(folder_));
    g_loops = 0;
    std::u16string target = Target(c.target);
    ASSERT_EQ(qxFetchStart(Url(c.path).c_str(), target.c_str(), kPictureMessage, sink_), 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(FileSize(c.target), c.written);
    std::vector<std::u16string> notices = Notices();
    if (c.notice) {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0], Target(c.notice));
    } else {
      EXPECT_TRUE(notices.empty());
    }
    EXPECT_EQ(g_loops.load(), c.loops);
    if (c.loops) {
      EXPECT_EQ(g_looped, target);
    }
  }
  // The content arrives as sent.
  std::u16string video = Target(u"remoteRing.wmv");
  ASSERT_EQ(qxFetchStart(Url("/video.wmv").c_str(), video.c_str(), kPictureMessage, sink_), 1);
  ASSERT_TRUE(WaitIdle());
  std::ifstream f(HostFile(u"remoteRing.wmv"), std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
  ASSERT_EQ(bytes.size(), 5000u);
  uint8_t seed = 0;
  for (char ch : std::string("/video.wmv")) seed = static_cast<uint8_t>(seed + ch);
  for (size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(bytes[i], static_cast<uint8_t>(seed + i * 7 + (i >> 8))) << i;
}

TEST_F(Fetch, AVideoStartsTheMediaPlayerWithTheFile) {
  // The media player: a program of that name where the system finds a bare program name
  // (the device's "\Windows" folder) that writes down what it was started with.
  const std::string bin = os::MapPath(std::u16string_view(u"\\Windows"));
  const std::string said = bin + "/started-with";
  std::filesystem::create_directories(bin);
  ASSERT_TRUE(std::filesystem::is_directory(bin)) << bin;
  {
    std::ofstream f(bin + "/wmplayer");
    f << "#!/bin/sh\nprintf '%s' \"$1\" > '" << said << ".part' && mv '" << said << ".part' '" << said << "'\n";
  }
  std::filesystem::permissions(bin + "/wmplayer", std::filesystem::perms::owner_all);
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(bin);
  struct Back {
    std::filesystem::path to;
    ~Back() { std::filesystem::current_path(to); }
  } back{was};

  std::u16string video = Target(u"remoteRing.wmv");
  ASSERT_EQ(qxFetchStart(Url("/video.wmv").c_str(), video.c_str(), kPictureMessage, sink_), 1);
  ASSERT_TRUE(WaitIdle());
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(said) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(said);
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(line, os::Narrow(video)) << "the player is started with the downloaded file";
  EXPECT_EQ(FileSize(u"remoteRing.wmv"), 5000u);
  EXPECT_GE(g_tone_stops.load(), 1) << "the ring sound stops first";

  // Without a media player nothing starts, and the fetch ends as usual.
  std::filesystem::remove(bin + "/wmplayer");
  std::filesystem::remove(said);
  ASSERT_EQ(qxFetchStart(Url("/video.wmv").c_str(), video.c_str(), kPictureMessage, sink_), 1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(std::filesystem::exists(said));
  EXPECT_EQ(FileSize(u"remoteRing.wmv"), 5000u);
}

TEST_F(Fetch, SourcesAndTargetsThatAreRefused) {
  std::u16string target = Target(u"remoteRing.jpg");
  // Not "http:" exactly: nothing is fetched or acted on.
  for (const char* scheme : {"HTTP:", "https:", "Http:"}) {
    std::u16string source = os::Widen(std::string(scheme) + server_.base().substr(5) + "/pic.jpg");
    ASSERT_EQ(qxFetchStart(source.c_str(), target.c_str(), kPictureMessage, sink_), 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(FileSize(u"remoteRing.jpg"), static_cast<size_t>(-1)) << scheme;
    EXPECT_TRUE(Notices().empty()) << scheme;
  }
  // A source or target that does not fit is refused whole, nothing started.
  std::u16string long_source = Url("/pic.jpg?") + std::u16string(300, u'a');
  EXPECT_EQ(qxFetchStart(long_source.c_str(), target.c_str(), kPictureMessage, sink_), 0);
  std::u16string long_target = Target(std::u16string(260, u'b').c_str());
  EXPECT_EQ(qxFetchStart(Url("/pic.jpg").c_str(), long_target.c_str(), kPictureMessage, sink_), 0);
  EXPECT_EQ(qxFetchBusy(), 0);
  // A source of exactly 263 characters still fits.
  std::u16string fits = Url("/pic.jpg?");
  fits += std::u16string(263 - fits.size(), u'a');
  ASSERT_EQ(qxFetchStart(fits.c_str(), target.c_str(), kPictureMessage, sink_), 1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Notices().size(), 1u);
  // A "file:" target is acted on without a fetch.
  std::u16string local = u"file:\\My Documents\\x.gif";
  ASSERT_EQ(qxFetchStart(u"ftp://nowhere/x", local.c_str(), kPictureMessage, sink_), 1);
  ASSERT_TRUE(WaitIdle());
  std::vector<std::u16string> n = Notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0], local);
}

TEST_F(Fetch, StopInTheMiddle) {
  os::RegisterWindowClass(u"MediaPlayer", MediaProc);
  os::HWND player = os::CreateWindow(u"MediaPlayer", u"Windows Media");
  ASSERT_NE(player, nullptr);
  std::u16string target = Target(u"remoteRing.wav");
  ASSERT_EQ(qxFetchStart(Url("/slow.wav").c_str(), target.c_str(), kPictureMessage, sink_), 1);
  // A second start while the first runs changes nothing.
  EXPECT_EQ(qxFetchStart(Url("/ring.wav").c_str(), target.c_str(), kPictureMessage, sink_), 0);
  ASSERT_TRUE(WaitBytes(u"remoteRing.wav")) << "the download never began";
  EXPECT_EQ(qxFetchBusy(), 1);
  EXPECT_EQ(qxFetchStop(), 1);
  EXPECT_EQ(g_media_close.load(), 1);
  EXPECT_EQ(g_media_destroy.load(), 0);  // asked to close, never destroyed from outside
  EXPECT_EQ(g_tone_stops.load(), 1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(FileSize(u"remoteRing.wav"), 2000u);  // the download ran to its end
  EXPECT_EQ(g_loops.load(), 0);                   // but is not played
  EXPECT_EQ(qxWindowCloseByTitle(u"No Such Window", 0), 0);
  EXPECT_EQ(qxWindowCloseByTitle(u"Windows Media", 0), 1);
  os::DestroyWindow(player);
}

TEST_F(Fetch, EndlessReplyStopsAtTheCapAndShutdownEndsADownload) {
  std::u16string target = Target(u"remoteRing.jpg");
  ASSERT_EQ(qxFetchStart(Url("/endless.jpg").c_str(), target.c_str(), kPictureMessage, sink_), 1);
  ASSERT_TRUE(WaitIdle(60000));
  EXPECT_EQ(FileSize(u"remoteRing.jpg"), static_cast<size_t>(-1));  // removed, not shown
  EXPECT_TRUE(Notices().empty());

  ASSERT_EQ(qxFetchStart(Url("/endless.jpg").c_str(), target.c_str(), kPictureMessage, sink_), 1);
  ASSERT_TRUE(WaitBytes(u"remoteRing.jpg")) << "the download never began";
  auto start = Clock::now();
  qxFetchShutdown();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(qxFetchBusy(), 0);
  EXPECT_TRUE(Notices().empty());
}

// Whoever ends the fetch's thread (the shutdown in the middle of a download, or the next
// fetch once the last one is done) returns only once the thread has ended for the system:
// its end is held by its name, and the stop must still be waiting when it is let go.
TEST_F(Fetch, ShutdownAndTheNextFetchWaitForTheThreadsRealEnd) {
  const std::u16string target = Target(u"remoteRing.jpg");
  struct Case {
    const char* what;
    const char* path;
    bool wait_done;  // the fetch is done before the stop
    std::function<void()> stop;
  };
  const Case cases[] = {
      {"the shutdown during a download", "/endless.jpg", false, [] { qxFetchShutdown(); }},
      {"the next fetch after one that is done", "/pic.jpg", true,
       [&] { EXPECT_EQ(qxFetchStart(Url("/pic.jpg").c_str(), target.c_str(), kPictureMessage, sink_), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    duvra_test::HeldStop r = duvra_test::StopWithHeldEnd(
        "mediaFetch",
        [&] {
          ASSERT_EQ(qxFetchStart(Url(c.path).c_str(), target.c_str(), kPictureMessage, sink_), 1);
          if (c.wait_done) {
            EXPECT_TRUE(WaitIdle());
          } else {
            EXPECT_TRUE(WaitBytes(u"remoteRing.jpg")) << "the download never began";
          }
        },
        c.stop);
    EXPECT_TRUE(r.thread_seen) << "no thread named mediaFetch ended";
    EXPECT_TRUE(r.waited) << "the stop returned before the thread ended";
    EXPECT_TRUE(r.returned);
    EXPECT_TRUE(r.ended_at_return) << "the stop returned before the thread ended";
    EXPECT_TRUE(WaitIdle());
    Notices();  // the notices go with the shutdown
    qxFetchShutdown();
  }
}

TEST_F(Fetch, TrickledReplyFailsAtTheTimeBound) {
  qxFetchSetMaxTime(2000);
  // Headers at once then a body byte a second; the headers themselves a byte a second.
  for (const char* path : {"/trickle.wav", "/trickle-head.wav"}) {
    SCOPED_TRACE(path);
    g_loops = 0;
    std::u16string target = Target(u"remoteRing.wav");
    auto start = Clock::now();
    ASSERT_EQ(qxFetchStart(Url(path).c_str(), target.c_str(), kPictureMessage, sink_), 1);
    ASSERT_TRUE(WaitIdle(60000));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(took, 1900) << "ended after " << took << " ms";
    EXPECT_LT(took, 20000) << "ended after " << took << " ms";
    EXPECT_EQ(FileSize(u"remoteRing.wav"), static_cast<size_t>(-1));  // removed, not played
    EXPECT_EQ(g_loops.load(), 0);
    EXPECT_TRUE(Notices().empty());
  }
  // The next fetch is free to run once the stuck one has failed.
  std::u16string target = Target(u"remoteRing.wav");
  ASSERT_EQ(qxFetchStart(Url("/ring.wav").c_str(), target.c_str(), kPictureMessage, sink_), 1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(FileSize(u"remoteRing.wav"), 20000u);
  EXPECT_EQ(g_loops.load(), 1);
}

}  // namespace
