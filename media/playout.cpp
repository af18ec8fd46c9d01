// Playout buffer: packets in sequence order, frames taken in order, gaps left to the
// caller's concealment.
#include "media/playout.h"

#include <algorithm>
#include <cstring>

namespace {

// A jump of more than this many sequence numbers ahead is a restarted stream.
constexpr int kResyncDistance = 1000;
// As in the RTP layer's sequence check: a packet at most this many numbers behind the one
// due is late (reordered or repeated); one further behind, or a gap wider than this ahead,
// is the sender's numbering moving, never a packet worth waiting for.
constexpr int kMaxMisorder = 100;

int16_t distance(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }

void restart_window(PlayoutBuffer* b) {
  b->windowSpan = 0;
  b->windowMin = kPlayoutMaxPackets + 1;
}

void flush(PlayoutBuffer* b) {
  b->trimDue = 0;
  b->count = 0;
  std::fill(std::begin(b->used), std::end(b->used), false);
  b->haveExpected = false;
  b->haveBadSeq = false;
  b->owed = 0;
  restart_window(b);
}

void remove_at(PlayoutBuffer* b, int pos) {
  b->used[b->order[pos]] = false;
  for (int i = pos; i + 1 < b->count; ++i) b->order[i] = b->order[i + 1];
  --b->count;
}

// Called after each take once playout runs. Packets that stayed waiting after every take for
// about a second were never needed to bridge a late arrival in all that time: they are delay
// the call carries for nothing (left by a burst, or by late packets the timing followed).
// At the window's end all of them but one are marked to go, and they go one at a time, the
// oldest waiting first, a tenth of a second apart: each cut loses one packet's sound, so
// a short sound (a touch tone lasts about 100 ms) loses at most one packet of itself and
// stays whole enough to be heard. One packet's time is kept against the next late arrival,
// and a cut is skipped whenever the backlog is down to that one. A stream whose packets ever
// left the buffer empty or down to one in a window loses none this way.
void watch_backlog(PlayoutBuffer* b, int frames) {
  const int window = b->framesPerSecond > 0 ? b->framesPerSecond : kPlayoutTrimTakes;
  const int tick = b->framesPerSecond > 0 ? frames : 1;
  // A packet partly played is finished first: cutting in behind it would leave its
  // successor's number looking lost.
  const bool headStarted = b->count > 0 && b->slots[b->order[0]].next > 0;
  if (b->sinceTrim < window) b->sinceTrim += tick;
  if (b->trimDue > 0 && b->sinceTrim >= window / 10 && !headStarted && b->count >= 2) {
    remove_at(b, 0);
    b->expected = b->slots[b->order[0]].seq;
    ++b->stats.trimmed;
    --b->trimDue;
    b->sinceTrim = 0;
  }
  b->windowMin = std::min(b->windowMin, headStarted ? b->count - 1 : b->count);
  b->windowSpan += tick;
  if (b->windowSpan < window) return;
  b->trimDue = std::max(b->windowMin - 1, 0);
  restart_window(b);
}

}  // namespace

void qxPlayoutInit(PlayoutBuffer* b, int capacity, int frameBytes, int framesPerSecond) {
  std::lock_guard<std::mutex> lock(b->lock);
  b->capacity = std::clamp(capacity, 1, kPlayoutMaxPackets);
  b->frameBytes = frameBytes;
  b->framesPerSecond = std::max(framesPerSecond, 0);
  b->haveSource = false;
  b->ssrc = 0;
  b->stats = PlayoutStats{};
  flush(b);
}

int qxPlayoutPut(PlayoutBuffer* b, uint16_t seq, uint32_t ssrc, const uint8_t* data, int length) {
  std::lock_guard<std::mutex> lock(b->lock);
  if (b->frameBytes <= 0 || data == nullptr || length < b->frameBytes || length > kMediaMaxEncodedPacket) {
    ++b->stats.malformed;
    return 0;
  }
  if (b->haveSource && ssrc != b->ssrc) flush(b);  // a new source starts its own sequence
  b->haveSource = true;
  b->ssrc = ssrc;
  if (b->haveExpected) {
    const int d = distance(seq, b->expected);
    if (d > kResyncDistance || (d < 0 && b->haveBadSeq && seq == b->badSeq)) {
      flush(b);
    } else if (d < -kMaxMisorder) {
      // Further back than any reordering: the sender restarted its numbering. As in the RTP
      // layer, the stream restarts once the next packet follows this one (above); a lone
      // stray packet from long ago changes nothing.
      b->badSeq = static_cast<uint16_t>(seq + 1);
      b->haveBadSeq = true;
      ++b->stats.late;
      return 0;
    } else if (d < 0) {
      ++b->stats.late;
      return 0;
    }
  }
  for (int i = 0; i < b->count; ++i) {
    if (b->slots[b->order[i]].seq == seq) {
      ++b->stats.duplicate;
      return 0;
    }
  }
  if (b->count >= b->capacity) {
    // The oldest waiting packet goes; when that is the new one, it is not queued at all.
    ++b->stats.overflow;
    const PlayoutPacket& oldest = b->slots[b->order[0]];
    if (distance(seq, oldest.seq) < 0) return 0;
    if (b->haveExpected && distance(oldest.seq, b->expected) >= 0) b->expected = static_cast<uint16_t>(oldest.seq + 1);
    remove_at(b, 0);
  }
  int slot = 0;
  while (b->used[slot]) ++slot;
  PlayoutPacket& p = b->slots[slot];
  p.seq = seq;
  p.frames = length / b->frameBytes;
  p.next = 0;
  std::memcpy(p.data, data, static_cast<size_t>(p.frames) * b->frameBytes);
  b->used[slot] = true;
  int pos = b->count;
  while (pos > 0 && distance(seq, b->slots[b->order[pos - 1]].seq) < 0) {
    b->order[pos] = b->order[pos - 1];
    --pos;
  }
  b->order[pos] = slot;
  ++b->count;
  ++b->stats.queued;
  return 1;
}

int qxPlayoutTake(PlayoutBuffer* b, uint8_t* out, int frames) {
  std::lock_guard<std::mutex> lock(b->lock);
  int got = 0;
  while (got < frames) {
    if (b->count == 0) {
      if (got == 0) {
        if (b->owed < 100000) ++b->owed;
        ++b->stats.concealed_slots;
      }
      break;
    }
    if (!b->haveExpected) {
      // Playout begins (or begins anew) with the newest packet: what queued up before the
      // first take would only add to the delay.
      while (b->count > 1) {
        remove_at(b, 0);
        ++b->stats.skipped;
      }
      b->expected = b->slots[b->order[0]].seq;
      b->haveExpected = true;
      restart_window(b);
    }
    PlayoutPacket& p = b->slots[b->order[0]];
    const int d = distance(p.seq, b->expected);
    if (d < 0) {
      remove_at(b, 0);
      continue;
    }
    if (d > 0) {
      if (got > 0) break;
      if (d > b->owed && d <= kMaxMisorder) {
        // The packet due now was lost: this slot is concealed and the next one is due.
        b->expected = static_cast<uint16_t>(b->expected + 1);
        ++b->stats.concealed_slots;
        break;
      }
      // The gap was already concealed while the buffer ran empty, or it is wider than any
      // reordering (the sender's numbering jumped): the packet waiting is played now.
      b->expected = p.seq;
    }
    const int n = std::min(frames - got, p.frames - p.next);
    std::memcpy(out + static_cast<size_t>(got) * b->frameBytes,
                p.data + static_cast<size_t>(p.next) * b->frameBytes,
                static_cast<size_t>(n) * b->frameBytes);
    p.next += n;
    got += n;
    b->owed = 0;
    if (p.next >= p.frames) {
      b->expected = static_cast<uint16_t>(p.seq + 1);
      remove_at(b, 0);
    }
  }
  if (b->haveExpected) watch_backlog(b, frames);
  return got;
}

int qxPlayoutPackets(PlayoutBuffer* b) {
  std::lock_guard<std::mutex> lock(b->lock);
  return b->count;
}

PlayoutStats qxPlayoutStats(PlayoutBuffer* b) {
  std::lock_guard<std::mutex> lock(b->lock);
  return b->stats;
}
