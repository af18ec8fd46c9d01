// The playout buffer of the audio session: received packets of the negotiated payload,
// kept in sequence order until the playback side takes their codec frames.
//
// Put runs on the "audio" thread, take on the wave-out driver's thread; one lock guards
// the buffer. The buffer holds at most `capacity` packets: a packet beyond that pushes the
// oldest waiting one out. Duplicates and packets older than the one due for playout are
// dropped; a step back of more than 100 numbers restarts the sequence once the next packet
// follows it, and a gap ahead wider than that is played across at once (as the RTP layer
// reads sequence numbers). Each packet is cut to whole codec frames, so a payload of a size that is not a
// whole number of frames never misframes the packets after it. Playout starts with the
// newest packet queued at the first take, so packets that arrived while the playback device
// was filling its first buffers add no delay.
//
// The delay adapts to the stream. A packet that comes after its slot was concealed for want
// of it is played all the same, and so are the packets after it: the timing follows the
// packets, so a sender that paused (a transfer, a hold, a loaded far machine) is heard again
// at once, and a stream whose packets come in bunches gets the delay that bridges them.
// Delay no packet needed comes back off: when the smallest backlog left after the takes of
// about a second stayed at two packets or more, the waiting packets beyond one are dropped,
// one every tenth of a second.
#pragma once

#include <cstdint>
#include <mutex>

inline constexpr int kPlayoutMaxPackets = 68;          // 64 playback buffers + 4
inline constexpr int kMediaMaxEncodedPacket = 6032;    // bytes of one encoded packet
inline constexpr int kPlayoutTrimTakes = 50;           // the backlog's window without a clock

struct PlayoutPacket {
  uint16_t seq;
  int frames;  // whole codec frames in data
  int next;    // frames already taken
  uint8_t data[kMediaMaxEncodedPacket];
};

struct PlayoutStats {
  unsigned queued, late, duplicate, overflow, malformed, concealed_slots, skipped;
  unsigned trimmed;  // waiting packets dropped because the backlog stayed above need
};

struct PlayoutBuffer {
  std::mutex lock;
  int capacity = 0;    // packets
  int frameBytes = 0;  // bytes of one codec frame
  int framesPerSecond = 0;  // codec frames played a second (0: a window of kPlayoutTrimTakes takes)
  int count = 0;
  int order[kPlayoutMaxPackets];  // slot indexes, oldest sequence number first
  bool used[kPlayoutMaxPackets];
  PlayoutPacket slots[kPlayoutMaxPackets];
  bool haveSource = false;
  uint32_t ssrc = 0;
  bool haveExpected = false;
  uint16_t expected = 0;  // sequence number due for playout
  bool haveBadSeq = false;
  uint16_t badSeq = 0;    // the number that would confirm a step far back as a restart
  int owed = 0;           // slots concealed while the buffer was empty
  int windowSpan = 0;        // frames (or takes) the current window has run
  int windowMin = 0;         // fewest packets left waiting after a take in this window
  int trimDue = 0;           // waiting packets still to drop, as the last window found
  int sinceTrim = 0;         // frames (or takes) since the last one was dropped
  PlayoutStats stats{};
};

// capacity is cut to kPlayoutMaxPackets; frameBytes must be above 0. framesPerSecond times
// the backlog's window.
void qxPlayoutInit(PlayoutBuffer* b, int capacity, int frameBytes, int framesPerSecond);
// 1 when the packet was queued, 0 when it was dropped.
int qxPlayoutPut(PlayoutBuffer* b, uint16_t seq, uint32_t ssrc, const uint8_t* data, int length);
// Copies up to `frames` codec frames due for playout into out and returns how many; the
// frames not returned are to be concealed. 0 when nothing is due (empty, or the packet
// due was lost).
int qxPlayoutTake(PlayoutBuffer* b, uint8_t* out, int frames);
int qxPlayoutPackets(PlayoutBuffer* b);
PlayoutStats qxPlayoutStats(PlayoutBuffer* b);
