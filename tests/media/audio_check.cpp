#include "tests/media/audio_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/codec_table.h"
#include "media/g722.h"
#include "media/gsm610.h"
#include "media/plc.h"

namespace audio_check {
namespace {

struct Codec {
  int id = 0;
  int samplesPerFrame = 0;
  int bytesPerFrame = 0;
};

Codec setup(const char* name) {
  Codec c;
  int id = 0;
  if (!qxMediaEncoderInit(name, &id)) return c;
  MediaCodecInfo info{};
  info.mode = std::strcmp(name, "GSM") == 0 ? 1 : 0;
  qxMediaCodecInfoGet(id, &info);
  c.id = id;
  c.samplesPerFrame = info.clock * info.frameMs / 1000;
  c.bytesPerFrame = info.frameMs * info.bytesPerSec / 1000;
  return c;
}

std::vector<std::vector<uint8_t>> encode_all(const char* name, const Codec& c,
                                             const std::vector<int16_t>& capture, int packetSamples) {
  std::vector<std::vector<uint8_t>> packets;
  const int frames = packetSamples / c.samplesPerFrame;
  for (size_t at = 0; at + static_cast<size_t>(packetSamples) <= capture.size(); at += static_cast<size_t>(packetSamples)) {
    std::vector<uint8_t> p(static_cast<size_t>(frames * c.bytesPerFrame));
    for (int f = 0; f < frames; ++f)
      qxMediaEncodeFrame(c.id, &capture[at + static_cast<size_t>(f * c.samplesPerFrame)], &p[static_cast<size_t>(f * c.bytesPerFrame)]);
    packets.push_back(std::move(p));
  }
  int id = c.id;
  qxMediaEncoderExit(&id);
  (void)name;
  return packets;
}

// A fresh decoder (the codecs' init resets their state).
void fresh_decoder(const char* name, int* id) {
  qxMediaDecoderExit(id);
  *id = 0;
  qxMediaDecoderInit(name, id);
}

void decode_packet(const Codec& c, int id, const std::vector<uint8_t>& packet, int16_t* out, int packetSamples) {
  const int frames = packetSamples / c.samplesPerFrame;
  for (int f = 0; f < frames; ++f)
    qxMediaDecodeFrame(id, &packet[static_cast<size_t>(f * c.bytesPerFrame)], out + f * c.samplesPerFrame);
}

bool silent(const int16_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// The receiver's chain (decoder, then concealment) with state that can be saved and put
// back, so the check can try what the receiver may have done at a frame (played the next
// packet, skipped some that came late, concealed, gone silent) and keep the state of the
// choice that explains the recording exactly.
class Follower {
 public:
  Follower(const char* name, const Codec& c, int packetSamples) : c_(c), P_(packetSamples) {
    gsm_ = std::strcmp(name, "GSM") == 0;
    g722_ = std::strcmp(name, "G722") == 0;
    if (!gsm_) {
      id_ = 0;
      fresh_decoder(name, &id_);
    }
    reset();
  }
  ~Follower() {
    if (id_ != 0) qxMediaDecoderExit(&id_);
  }
  void reset() {
    if (gsm_) gsmDecoderReset(&gsm_state_);
    if (g722_) qxG722Init();
    qxPLCinit(&plc_);
  }
  struct State {
    GsmDecoderState gsm{};
    G722State g722{};
    PlcState plc{};
  };
  State save() const {
    State st;
    if (gsm_) st.gsm = gsm_state_;
    if (g722_) st.g722 = *qxG722DecoderState();
    st.plc = plc_;
    return st;
  }
  void restore(const State& st) {
    if (gsm_) gsm_state_ = st.gsm;
    // The codec keeps one decoder state; the check writes it back through its view.
    if (g722_) std::memcpy(const_cast<G722State*>(qxG722DecoderState()), &st.g722, sizeof st.g722);
    plc_ = st.plc;
  }
  // A packet played: decoded, then handed to concealment (which cross-fades it in after a loss).
  void play(const std::vector<uint8_t>& packet, int16_t* out) {
    decode(packet, out);
    for (int at = 0; at < P_; at += frameSamples()) qxPLCput(&plc_, out + at, frameSamples());
  }
  // A slot with no packet: the last packet decoded again, overwritten by concealment.
  void conceal(const std::vector<uint8_t>& last, int16_t* out) {
    decode(last, out);
    for (int at = 0; at < P_; at += frameSamples()) qxPLCadjust(&plc_, out + at, frameSamples());
  }

 private:
  int frameSamples() const { return c_.samplesPerFrame; }
  void decode(const std::vector<uint8_t>& packet, int16_t* out) {
    if (gsm_) {
      for (int f = 0; f < P_ / 320; ++f) {
        GsmFrameParams p;
        gsmUnpack(&packet[static_cast<size_t>(f * 65)], 0, &p);
        gsmDecodeFrame(&gsm_state_, &p, out + f * 320);
        gsmUnpack(&packet[static_cast<size_t>(f * 65)], 260, &p);
        gsmDecodeFrame(&gsm_state_, &p, out + f * 320 + 160);
      }
      return;
    }
    decode_packet(c_, id_, packet, out, P_);
  }
  Codec c_;
  int P_;
  bool gsm_ = false, g722_ = false;
  int id_ = 0;
  GsmDecoderState gsm_state_{};
  PlcState plc_{};
};

// How far ahead of the last packet played the next one may be: a receiver stalled for
// seconds on a busy machine drops the packets whose time passed and goes on with later ones.
constexpr size_t kMaxSkip = 400;

// How many ways of explaining the recording are followed at once (see follow).
constexpr size_t kMaxWays = 256;

// One way the receiver may have come to a frame: the last packet it played, the slots in a
// row it has gone without one, the chain's state, and the counts so far.
struct Way {
  size_t k = 0;
  int losses = 0;
  Follower::State state;
  Match m;
};

bool same_way(const Way& a, const Way& b) {
  return a.k == b.k && a.losses == b.losses && std::memcmp(&a.state, &b.state, sizeof a.state) == 0;
}

// Of two complete explanations, the better: the one that covers more of the recording, then
// the one with fewer unexplained frames, then the one with more packets played.
bool better(const Match& a, const Match& b) {
  if (a.frames != b.frames) return a.frames > b.frames;
  if (a.unexplained != b.unexplained) return a.unexplained < b.unexplained;
  return a.played > b.played;
}

// Follows the recording from frame j0, where packet s was played by a fresh receiver.
//
// Where the speech is silent, different actions of the receiver give the same frame: the next
// packet played, a slot concealed, or a later packet played after a late one was dropped all
// sound as silence, and packets of silence are alike. The chain's state after them differs
// (concealment cross-fades the next packet in; a packet played does not), and so does the
// sound of a later frame. So every action that gives the frame exactly is followed on, as a
// way of its own (at most kMaxWays, in the order of the tries, which keeps the likelier one
// first), and a way ends when a frame has no explanation in it. A frame that no way explains
// is counted as unexplained, and the first way goes on as if the next packet had been played
// there (a damaged frame), so one fault does not lose the track.
Match follow(const char* name, const Codec& c, const std::vector<std::vector<uint8_t>>& packets,
             const std::vector<int16_t>& recording, int P, size_t j0, size_t s, bool debug) {
  const size_t frames = recording.size() / static_cast<size_t>(P);
  Follower dec(name, c, P);
  std::vector<int16_t> out(static_cast<size_t>(P));
  dec.play(packets[s], out.data());
  Way first;
  first.k = s;
  first.state = dec.save();
  first.m.first_frame = j0;
  first.m.first_packet = s;
  first.m.played = 1;
  std::vector<Way> ways{first}, next;
  Match best;
  bool have_best = false;
  auto finish = [&](Way w, size_t j) {
    w.m.frames = j - j0;
    w.m.last_packet = w.k;
    if (!have_best || better(w.m, best)) best = w.m;
    have_best = true;
  };
  // Up to the last packet played; what comes after it is the far side having stopped.
  size_t j = j0 + 1;
  for (; j < frames && !ways.empty(); ++j) {
    const int16_t* f = &recording[j * P];
    auto same = [&] { return std::equal(out.begin(), out.end(), f); };
    next.clear();
    auto keep = [&](const Way& w) {
      if (next.size() >= kMaxWays) return;
      for (const Way& other : next)
        if (same_way(other, w)) return;
      next.push_back(w);
    };
    for (const Way& w : ways) {
      // The next packet in order; else a slot without one; else a later packet, those in
      // between having come too late (the nearest that fits).
      dec.restore(w.state);
      dec.play(packets[w.k + 1], out.data());
      if (same()) {
        Way n = w;
        ++n.k;
        ++n.m.played;
        n.losses = 0;
        n.state = dec.save();
        keep(n);
      }
      dec.restore(w.state);
      if (w.losses < 3) {
        dec.conceal(packets[w.k], out.data());
      } else {
        std::fill(out.begin(), out.end(), 0);
      }
      if (same()) {
        Way n = w;
        ++(w.losses < 3 ? n.m.concealed : n.m.silent);
        // Past three the count no longer changes what the receiver does.
        n.losses = std::min(w.losses + 1, 3);
        n.state = dec.save();
        keep(n);
      }
      for (size_t skip = 1; skip <= kMaxSkip && w.k + 1 + skip < packets.size(); ++skip) {
        dec.restore(w.state);
        dec.play(packets[w.k + 1 + skip], out.data());
        if (same()) {
          Way n = w;
          n.k += 1 + skip;
          ++n.m.played;
          n.losses = 0;
          n.state = dec.save();
          keep(n);
          break;
        }
      }
    }
    if (next.empty()) {
      // Nothing the receiver may do gives this frame.
      Way n = ways.front();
      ++n.m.unexplained;
      if (debug) fprintf(stderr, "frame %zu: unexplained after packet %zu\n", j, n.k);
      dec.restore(n.state);
      dec.play(packets[n.k + 1], out.data());
      ++n.k;
      n.losses = 0;
      n.state = dec.save();
      next.push_back(n);
    } else if (debug && next.size() > 1) {
      fprintf(stderr, "frame %zu: %zu ways, the first after packet %zu\n", j, next.size(), next.front().k);
    }
    ways.clear();
    for (const Way& w : next) {
      if (w.k + 1 < packets.size()) ways.push_back(w);
      else finish(w, j + 1);
    }
  }
  for (const Way& w : ways) finish(w, j);
  return best;
}

}  // namespace

Match match_round_trip(const char* name, const std::vector<int16_t>& capture,
                       const std::vector<int16_t>& recording, int P) {
  Match best;
  const Codec c = setup(name);
  if (c.id == 0) return best;
  const auto packets = encode_all(name, c, capture, P);
  const size_t frames = recording.size() / static_cast<size_t>(P);
  size_t j0 = 0;
  while (j0 < frames && silent(&recording[j0 * P], P)) ++j0;
  if (j0 >= frames) return best;
  best.first_frame = j0;
  best.frames = frames - j0;
  best.unexplained = best.frames;
  const bool debug = getenv("AUDIO_CHECK_DEBUG") != nullptr;
  // The first packet played: one a fresh receiver turns into the first sounding frame. Where
  // more than one would (a sound that repeats), the one that explains most of the rest counts.
  std::vector<int16_t> out(static_cast<size_t>(P));
  int found = 0;
  for (size_t cand = 0; cand < std::min<size_t>(packets.size(), 400) && found < 3; ++cand) {
    {
      Follower dec(name, c, P);  // gone before the follow below takes the codec's state
      dec.play(packets[cand], out.data());
    }
    if (!std::equal(out.begin(), out.end(), recording.begin() + static_cast<long>(j0 * P))) continue;
    ++found;
    const Match m = follow(name, c, packets, recording, P, j0, cand, debug && found == 1);
    if (best.played == 0 || m.unexplained < best.unexplained ||
        (m.unexplained == best.unexplained && m.played > best.played))
      best = m;
  }
  return best;
}

std::vector<std::vector<uint8_t>> encode_packets(const char* name, const std::vector<int16_t>& capture,
                                                 int P) {
  const Codec c = setup(name);
  if (c.id == 0) return {};
  return encode_all(name, c, capture, P);
}

// Segments a recording segment may lie from where the one before it fell.
constexpr long kPlaceWithin = 4;
// Sounding segments in a row that fit nowhere near their place before the recording is placed
// anew over the whole reference, and the segments whose sound places it.
constexpr int kLostAfter = 3;
constexpr long kPlaceWindow = 5;

SegSnr segmental_snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& rec, int segment,
                     double active_db) {
  SegSnr out;
  const long n = static_cast<long>(segment);
  const long refSegs = static_cast<long>(ref.size()) / n, recSegs = static_cast<long>(rec.size()) / n;
  if (refSegs == 0 || recSegs == 0) return out;
  // The best shift by correlation against both whole signals' energies (so a shift that
  // overlaps a few segments by chance cannot win), in whole segments: the receiver plays
  // whole packets, so its frames fall on the sender's packet bounds.
  double xxAll = 0, yyAll = 0;
  for (int16_t v : ref) xxAll += static_cast<double>(v) * v;
  for (int16_t v : rec) yyAll += static_cast<double>(v) * v;
  if (xxAll <= 0 || yyAll <= 0) return out;
  double best = -1.0;
  for (long k = -recSegs + 1; k < refSegs; ++k) {
    double xy = 0;
    for (long j = std::max(0L, -k); j < recSegs && j + k < refSegs; ++j) {
      const int16_t* y = &rec[static_cast<size_t>(j * n)];
      const int16_t* x = &ref[static_cast<size_t>((j + k) * n)];
      for (long i = 0; i < n; ++i) xy += static_cast<double>(x[i]) * y[i];
    }
    const double r = xy / std::sqrt(xxAll * yyAll);
    if (r > best) {
      best = r;
      out.shift = k * n;
    }
  }
  const double floor = static_cast<double>(n) * std::pow(10.0, active_db / 10.0) * 32767.0 * 32767.0 / 2.0;
  // Each segment is placed anew within a few segments of where the one before fell: the
  // receiver's playout may skip a late packet or conceal a slot, which moves the rest.
  long k = out.shift / n;
  double sum = 0;
  std::vector<double> each;
  int lost = 0;
  for (long j = 0; j < recSegs; ++j) {
    const int16_t* y = &rec[static_cast<size_t>(j * n)];
    if (lost >= kLostAfter) {
      // The playout jumped further than a few segments (a busy machine held the receiver and
      // its backlog was cut, or the sender stalled): the next segments are placed anew where
      // they fit best over the whole reference. Sound that a fault spoiled fits nowhere, so
      // the place stays and the segments keep counting as bad.
      const long w = std::min(kPlaceWindow, recSegs - j);
      double bestWindow = 0.5;
      for (long kk = -j; kk + j + w <= refSegs; ++kk) {
        double xy = 0, xx = 0, yy = 0;
        for (long i = 0; i < w * n; ++i) {
          const double a = ref[static_cast<size_t>((j + kk) * n + i)], b = rec[static_cast<size_t>(j * n + i)];
          xy += a * b;
          xx += a * a;
          yy += b * b;
        }
        const double fit = xx > 0 && yy > 0 ? xy * xy / (xx * yy) : 0.0;
        if (fit > bestWindow) {
          bestWindow = fit;
          k = kk;
        }
      }
      ++out.replaced;
      lost = 0;
    }
    double bestFit = -1.0;
    long bestK = k;
    for (long d = -kPlaceWithin; d <= kPlaceWithin; ++d) {
      const long kk = k + d;
      if (j + kk < 0 || j + kk >= refSegs) continue;
      const int16_t* x = &ref[static_cast<size_t>((j + kk) * n)];
      double xy = 0, xx = 0, yy = 0;
      for (long i = 0; i < n; ++i) {
        xy += static_cast<double>(x[i]) * y[i];
        xx += static_cast<double>(x[i]) * x[i];
        yy += static_cast<double>(y[i]) * y[i];
      }
      const double fit = xx > 0 && yy > 0 ? xy * xy / (xx * yy) : 0.0;
      if (fit > bestFit + 1e-9 || (std::abs(fit - bestFit) <= 1e-9 && std::abs(d) < std::abs(bestK - k))) {
        bestFit = fit;
        bestK = kk;
      }
    }
    // A segment that fits nowhere (a concealed slot, a damaged frame) keeps the place it
    // would have had, so one bad segment cannot lead the placing astray; a few sounding ones
    // in a row have the recording placed anew.
    double own = 0;
    for (long i = 0; i < n; ++i) own += static_cast<double>(y[i]) * y[i];
    if (bestFit < 0.5) {
      bestK = k;
      if (own >= floor) ++lost;
    } else {
      lost = 0;
    }
    if (j + bestK < 0 || j + bestK >= refSegs) continue;
    const int16_t* x = &ref[static_cast<size_t>((j + bestK) * n)];
    double xx = 0, xy = 0;
    for (long i = 0; i < n; ++i) {
      xx += static_cast<double>(x[i]) * x[i];
      xy += static_cast<double>(x[i]) * y[i];
    }
    if (xx < floor) continue;
    k = bestK;
    const double g = xy / xx;
    double signal = 0, noise = 0;
    for (long i = 0; i < n; ++i) {
      const double s = g * x[i];
      signal += s * s;
      noise += (y[i] - s) * (y[i] - s);
    }
    double db = noise <= 0 ? 35.0 : 10.0 * std::log10(std::max(signal, 1e-9) / noise);
    if (getenv("AUDIO_CHECK_DEBUG")) fprintf(stderr, "segment %ld at %ld: gain %.3f, %.1f dB\n", j, k, g, db);
    sum += std::clamp(db, -10.0, 35.0);
    each.push_back(std::clamp(db, -10.0, 35.0));
    ++out.segments;
  }
  if (out.segments > 0) {
    out.mean_db = sum / static_cast<double>(out.segments);
    std::nth_element(each.begin(), each.begin() + static_cast<long>(each.size() / 2), each.end());
    out.median_db = each[each.size() / 2];
  }
  return out;
}

std::vector<int16_t> round_trip(const char* name, const std::vector<int16_t>& capture, int P) {
  const Codec c = setup(name);
  std::vector<int16_t> out;
  if (c.id == 0) return out;
  const auto packets = encode_all(name, c, capture, P);
  int dec = 0;
  fresh_decoder(name, &dec);
  std::vector<int16_t> frame(static_cast<size_t>(P));
  for (const auto& p : packets) {
    decode_packet(c, dec, p, frame.data(), P);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  qxMediaDecoderExit(&dec);
  return out;
}

}  // namespace audio_check
