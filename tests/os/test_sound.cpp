// The sound player: WAVE images checked against their own sizes before anything plays, a
// synchronous play that returns when the sound has ended, SND_NOSTOP, and a synchronous
// loop on one thread ended by a stop from another, and a program that ends while an
// asynchronous sound still plays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "os/wave/audio.h"
#include "os/wave/audio_files.h"
#include "os/wave/sound.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_root.h"

namespace {

void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A mono 8000 Hz image of `samples` samples of a constant value.
std::vector<uint8_t> Image(uint32_t samples, int16_t value = 1000) {
  std::vector<uint8_t> v(44 + samples * 2, 0);
  std::memcpy(&v[0], "RIFF", 4);
  Put32(v, 4, static_cast<uint32_t>(v.size() - 8));
  std::memcpy(&v[8], "WAVEfmt ", 8);
  Put32(v, 16, 16);
  Put16(v, 20, 1);
  Put16(v, 22, 1);
  Put32(v, 24, 8000);
  Put32(v, 28, 16000);
  Put16(v, 32, 2);
  Put16(v, 34, 16);
  std::memcpy(&v[36], "data", 4);
  Put32(v, 40, samples * 2);
  for (uint32_t i = 0; i < samples; ++i) Put16(v, 44 + 2 * i, static_cast<uint16_t>(value));
  return v;
}

// Set in the child of the end-of-program test: the program's last step then waits a little,
// after every static object has been destroyed, while the sound thread goes on playing.
bool g_linger_at_end = false;
__attribute__((destructor)) void LingerAtEnd() {
  if (g_linger_at_end) usleep(300 * 1000);
}

struct Sink {
  TempRoot root;
  std::string path;
  // parent: the folder the device root is made in.
  explicit Sink(const std::string& parent = "/tmp") : root(parent) {
    path = root.root() + "/out.wav";
    os::audiofiles::forget_all();
    EXPECT_TRUE(os::AudioUse("wav", "", path.c_str()));
  }
  ~Sink() {
    os::PlaySound(nullptr, nullptr, 0);
    os::AudioUse(nullptr, nullptr, nullptr);
  }
  std::vector<int16_t> Read() {
    os::audiofiles::WavData d;
    std::string error;
    os::audiofiles::read_wav(path, &d, &error);
    return d.samples;
  }
};

TEST(Sound, ImagesThatDoNotHoldTogetherAreRefused) {
  Sink sink;
  // Each row spoils one field; the buffer is the image's own size, so reading past what the
  // sizes allow would be caught.
  struct Spoil {
    size_t at;
    uint32_t value;
    bool word;
  };
  const Spoil spoils[] = {
      {40, 1000000, false},  // data longer than the image
      {16, 100000, false},   // format chunk longer than the image
      {4, 2, false},         // RIFF size smaller than its own header
      {20, 3, true},         // not PCM
      {34, 8, true},         // 8-bit
      {22, 3, true},         // three channels
  };
  for (const Spoil& s : spoils) {
    std::vector<uint8_t> image = Image(100);
    if (s.word) Put16(image, s.at, static_cast<uint16_t>(s.value));
    else Put32(image, s.at, s.value);
    EXPECT_FALSE(os::PlaySound(image.data(), nullptr, os::SND_MEMORY | os::SND_NODEFAULT)) << s.at;
    EXPECT_EQ(os::GetSoundStatus().serial, 0u);
  }
  std::vector<uint8_t> junk(64, 'x');
  EXPECT_FALSE(os::PlaySound(junk.data(), nullptr, os::SND_MEMORY | os::SND_NODEFAULT));
  // Without SND_NODEFAULT the default sound stands in.
  EXPECT_TRUE(os::PlaySound(junk.data(), nullptr, os::SND_MEMORY | os::SND_ASYNC));
  EXPECT_TRUE(os::GetSoundStatus().is_default);
}

TEST(Sound, SynchronousPlayReturnsWhenTheSoundHasEnded) {
  Sink sink;
  std::vector<uint8_t> image = Image(1600, 1234);  // 200 ms
  ASSERT_TRUE(os::PlaySound(image.data(), nullptr, os::SND_MEMORY | os::SND_SYNC));
  EXPECT_EQ(os::GetSoundStatus().serial, 0u);
  std::vector<int16_t> played = sink.Read();
  size_t tone = 0;
  for (int16_t v : played) tone += v == 1234;
  EXPECT_EQ(tone, 1600u);
  // A missing file plays the default sound unless told not to.
  EXPECT_FALSE(os::PlaySound(u"\\Windows\\none.wav", nullptr, os::SND_FILENAME | os::SND_NODEFAULT));
  EXPECT_TRUE(os::PlaySound(u"\\Windows\\none.wav", nullptr, os::SND_FILENAME | os::SND_SYNC));
}

TEST(Sound, NoStopRefusesWhileASoundPlaysAndAStopEndsASynchronousLoop) {
  Sink sink;
  std::vector<uint8_t> image = Image(800, 500);
  std::thread player([&] {
    EXPECT_TRUE(os::PlaySound(image.data(), nullptr, os::SND_MEMORY | os::SND_LOOP));
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (os::GetSoundStatus().serial == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_NE(os::GetSoundStatus().serial, 0u);
  EXPECT_FALSE(os::PlaySound(image.data(), nullptr, os::SND_MEMORY | os::SND_NOSTOP | os::SND_ASYNC));
  EXPECT_TRUE(os::PlaySound(nullptr, nullptr, 0));
  player.join();  // the looping play returned
  EXPECT_EQ(os::GetSoundStatus().serial, 0u);
}

// The sound thread keeps using the wave devices until the process is gone, so their table
// must still be there after the program's static objects have been destroyed.
TEST(SoundDeathTest, TheProgramMayEndWhileAnAsynchronousSoundPlays) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child ends with exit(), which destroys no local object, and its sound goes on writing
  // until the process is gone: its device root is made in a folder this process removes once
  // the child has ended. The child runs this body again from the start and takes the folder
  // named in the environment it inherited instead of making one.
  constexpr const char* kParent = "DUVRA_TEST_SOUND_PARENT";
  duvra_test::TempDir parent;
  if (std::getenv(kParent) == nullptr) ::setenv(kParent, parent.Make("duvra-sound").c_str(), 1);
  const std::string folder = std::getenv(kParent);
  EXPECT_EXIT(
      {
        Sink sink(folder);
        std::vector<uint8_t> image = Image(800, 700);
        os::PlaySound(image.data(), nullptr, os::SND_MEMORY | os::SND_LOOP | os::SND_ASYNC);
        // Once a buffer has gone out, the thread is in its loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sink.Read().empty() && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        g_linger_at_end = true;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv(kParent);
}

}  // namespace
