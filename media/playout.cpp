// Playout buffer: packets in sequence order, frames taken in order, gaps left to the
// caller's concealment.
#include "media/playout.h"

#include <algorithm>
#include <cstring>

namespace {

// A jump of more than this many sequence numbers either way is a restarted stream.
constexpr int kResyncDistance = 1000;

int16_t distance(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }
int32_t ts_distance(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

void flush(PlayoutBuffer* b) {
  b->count = 0;
  std::fill(std::begin(b->used), std::end(b->used), false);
  b->haveExpected = false;
  b->owed = 0;
}

void remove_at(PlayoutBuffer* b, int pos) {
  b->used[b->order[pos]] = false;
  for (int i = pos; i + 1 < b->count; ++i) b->order[i] = b->order[i + 1];
  --b->count;
}

// After concealed slots: whether the packet at the head is too late to play. Of a burst
// that arrived after a stall, those whose time passed go so the newest plays on time. A lone
// packet that missed its slot by no more than its own length is played, one slot later than
// planned: dropping it would leave the next take empty again, and a receiver whose takes
// fall just before the arrivals would then drop every packet and stay silent.
bool late_after_stall(const PlayoutBuffer* b, const PlayoutPacket& p) {
  const uint32_t length = static_cast<uint32_t>(p.frames) * b->tsPerFrame;
  const int32_t passed = ts_distance(b->dueTs, p.ts + length);
  if (passed < 0) return false;
  return b->count > 1 || passed >= static_cast<int32_t>(length);
}

}  // namespace

void qxPlayoutInit(PlayoutBuffer* b, int capacity, int frameBytes, uint32_t tsPerFrame) {
  std::lock_guard<std::mutex> lock(b->lock);
  b->capacity = std::clamp(capacity, 1, kPlayoutMaxPackets);
  b->frameBytes = frameBytes;
  b->tsPerFrame = tsPerFrame;
  b->haveSource = false;
  b->ssrc = 0;
  b->stats = PlayoutStats{};
  flush(b);
}

int qxPlayoutPut(PlayoutBuffer* b, uint16_t seq, uint32_t ts, uint32_t ssrc, int marker,
                 const uint8_t* data, int length) {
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
    if (d < -kResyncDistance || d > kResyncDistance) {
      flush(b);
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
  p.ts = ts;
  p.marker = marker;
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
      b->dueTs += static_cast<uint32_t>(frames - got) * b->tsPerFrame;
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
      b->dueTs = b->slots[b->order[0]].ts;
      b->haveExpected = true;
    }
    PlayoutPacket& p = b->slots[b->order[0]];
    const int d = distance(p.seq, b->expected);
    if (d < 0) {
      remove_at(b, 0);
      continue;
    }
    if (b->owed > 0 && b->tsPerFrame > 0 && p.next == 0) {
      if (p.marker) {
        b->dueTs = p.ts;  // a new talk spurt: its timing starts here
      } else if (late_after_stall(b, p)) {
        // Its time passed while the slots were concealed: playing it now would only delay
        // everything after it.
        ++b->stats.late;
        b->expected = static_cast<uint16_t>(p.seq + 1);
        remove_at(b, 0);
        continue;
      }
    }
    if (d > 0) {
      if (got > 0) break;
      if (d > b->owed) {
        // The packet due now was lost: this slot is concealed and the next one is due.
        b->expected = static_cast<uint16_t>(b->expected + 1);
        b->dueTs += static_cast<uint32_t>(frames) * b->tsPerFrame;
        ++b->stats.concealed_slots;
        break;
      }
      // The gap was already concealed while the buffer ran empty.
      b->expected = p.seq;
    }
    const int n = std::min(frames - got, p.frames - p.next);
    std::memcpy(out + static_cast<size_t>(got) * b->frameBytes,
                p.data + static_cast<size_t>(p.next) * b->frameBytes,
                static_cast<size_t>(n) * b->frameBytes);
    p.next += n;
    got += n;
    b->owed = 0;
    b->dueTs = p.ts + static_cast<uint32_t>(p.next) * b->tsPerFrame;
    if (p.next >= p.frames) {
      b->expected = static_cast<uint16_t>(p.seq + 1);
      remove_at(b, 0);
    }
  }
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
