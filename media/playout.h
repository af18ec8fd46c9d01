// The playout buffer of the audio session: received packets of the negotiated payload,
// kept in sequence order until the playback side takes their codec frames.
//
// Put runs on the "audio" thread, take on the wave-out driver's thread; one lock guards
// the buffer. The buffer holds at most `capacity` packets: a packet beyond that pushes the
// oldest waiting one out, so latency cannot creep up. Duplicates and packets older than
// the one due for playout are dropped. Each packet is cut to whole codec frames, so a
// payload of a size that is not a whole number of frames never misframes the packets
// after it. Playout starts with the newest packet queued at the first take, so packets that
// arrived while the playback device was filling its first buffers add no delay; after slots
// were concealed for want of packets, packets whose time has passed by then (a burst after a
// stall) are dropped as late, so the delay does not grow; a marker starts the timing afresh.
#pragma once

#include <cstdint>
#include <mutex>

inline constexpr int kPlayoutMaxPackets = 68;          // 64 playback buffers + 4
inline constexpr int kMediaMaxEncodedPacket = 6032;    // bytes of one encoded packet

struct PlayoutPacket {
  uint16_t seq;
  uint32_t ts;   // RTP timestamp of the first frame
  int marker;    // first packet of a talk spurt
  int frames;  // whole codec frames in data
  int next;    // frames already taken
  uint8_t data[kMediaMaxEncodedPacket];
};

struct PlayoutStats {
  unsigned queued, late, duplicate, overflow, malformed, concealed_slots, skipped;
};

struct PlayoutBuffer {
  std::mutex lock;
  int capacity = 0;    // packets
  int frameBytes = 0;  // bytes of one codec frame
  uint32_t tsPerFrame = 0;  // RTP timestamp units of one codec frame (0: timing by numbers only)
  int count = 0;
  int order[kPlayoutMaxPackets];  // slot indexes, oldest sequence number first
  bool used[kPlayoutMaxPackets];
  PlayoutPacket slots[kPlayoutMaxPackets];
  bool haveSource = false;
  uint32_t ssrc = 0;
  bool haveExpected = false;
  uint16_t expected = 0;  // sequence number due for playout
  int owed = 0;           // slots concealed while the buffer was empty
  uint32_t dueTs = 0;     // timestamp the next frame played should carry
  PlayoutStats stats{};
};

// capacity is cut to kPlayoutMaxPackets; frameBytes must be above 0.
void qxPlayoutInit(PlayoutBuffer* b, int capacity, int frameBytes, uint32_t tsPerFrame);
// 1 when the packet was queued, 0 when it was dropped.
int qxPlayoutPut(PlayoutBuffer* b, uint16_t seq, uint32_t ts, uint32_t ssrc, int marker,
                 const uint8_t* data, int length);
// Copies up to `frames` codec frames due for playout into out and returns how many; the
// frames not returned are to be concealed. 0 when nothing is due (empty, or the packet
// due was lost).
int qxPlayoutTake(PlayoutBuffer* b, uint8_t* out, int frames);
int qxPlayoutPackets(PlayoutBuffer* b);
PlayoutStats qxPlayoutStats(PlayoutBuffer* b);
