// The recording check of the call tests: the segmental SNR follows a playout that jumped (a
// busy machine held the receiver and its backlog was cut, or an underrun's silence moved the
// rest) and still finds sound that a fault spoiled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/media/audio_check.h"
#include "tests/media/media_test_audio.h"

namespace {

constexpr int kRate = 16000, kSegment = 320;  // G.722's packets of 20 ms

std::vector<int16_t> part(const std::vector<int16_t>& v, double from_s, double to_s) {
  const size_t a = std::min(v.size(), static_cast<size_t>(from_s * kRate));
  const size_t b = std::min(v.size(), static_cast<size_t>(to_s * kRate));
  return std::vector<int16_t>(v.begin() + static_cast<long>(a), v.begin() + static_cast<long>(b));
}

std::vector<int16_t> joined(std::initializer_list<std::vector<int16_t>> parts) {
  std::vector<int16_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SegmentalSnr, FollowsAPlayoutThatJumpedAndStillFindsSpoiledSound) {
  const auto speech = media_test::loadSpeech(kRate);
  ASSERT_GE(speech.size(), static_cast<size_t>(kRate) * 12) << "no test speech";
  const std::vector<int16_t> capture(speech.begin(), speech.begin() + kRate * 12);
  const std::vector<int16_t> ref = audio_check::round_trip("G722", capture, kSegment);
  ASSERT_EQ(ref.size(), capture.size());
  const std::vector<int16_t> silence(static_cast<size_t>(kRate), 0);
  const std::vector<int16_t> lead(7 * kSegment, 0);  // the playout starts 140 ms late
  std::vector<int16_t> noisy = ref;
  const auto hiss = media_test::noise(noisy.size(), 6000, 7);
  for (size_t i = 0; i < noisy.size(); ++i)
    noisy[i] = static_cast<int16_t>(std::clamp(noisy[i] + hiss[i], -32768, 32767));

  struct Case {
    const char* what;
    std::vector<int16_t> recording;
    double min_median, max_median;
  } cases[] = {
      {"played as sent", joined({lead, ref}), 30, 35},
      {"1.5 s of backlog cut after 4 s", joined({lead, part(ref, 0, 4), part(ref, 5.5, 12)}), 30, 35},
      {"a second of silence after 3 s, then on where it was", joined({lead, part(ref, 0, 3), silence, part(ref, 3, 12)}), 30, 35},
      {"two cuts", joined({part(ref, 0, 2.5), part(ref, 3.5, 6), part(ref, 7.2, 12)}), 30, 35},
      {"loud noise over the whole call", joined({lead, noisy}), -10, 10},
  };
  for (const Case& c : cases) {
    const audio_check::SegSnr snr = audio_check::segmental_snr(ref, c.recording, kSegment);
    SCOPED_TRACE(std::string(c.what) + ": median " + std::to_string(snr.median_db) + " dB over " +
                 std::to_string(snr.segments) + " segments, placed anew " + std::to_string(snr.replaced) + " times");
    EXPECT_GE(snr.segments, 200u);
    EXPECT_GE(snr.median_db, c.min_median);
    EXPECT_LE(snr.median_db, c.max_median);
  }
}

}  // namespace
