// Wire formats of RTP and RTCP: parsing of received bytes with every length checked before
// a field is read, and building of packets into bounded buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtpwire {

constexpr int kRtpVersion = 2;
constexpr size_t kRtpHeaderSize = 12;

constexpr uint8_t kRtcpSr = 200;
constexpr uint8_t kRtcpRr = 201;
constexpr uint8_t kRtcpSdes = 202;
constexpr uint8_t kRtcpBye = 203;
constexpr uint8_t kRtcpApp = 204;

constexpr int kMaxReportBlocks = 31;

// Why a datagram was refused.
enum ParseError {
  kOk = 0,
  kShort,          // fewer bytes than the fixed header
  kBadVersion,
  kTruncated,      // a length inside the packet runs past the datagram
  kBadPadding,     // padding count 0 or larger than what is left
  kBadPayloadType, // 72-76: would be taken for SR or RR
  kBadCompound,    // lengths do not add up, first packet not SR/RR, padding not last
};

uint16_t get16(const uint8_t *p);
uint32_t get32(const uint8_t *p);
void put16(uint8_t *p, uint16_t v);
void put32(uint8_t *p, uint32_t v);

// A parsed RTP header; the pointers point into the datagram.
struct RtpView {
  uint8_t version, padding, extension, cc, marker, pt;
  uint16_t seq;
  uint32_t ts, ssrc;
  uint32_t csrc[15];
  const uint8_t *extn;  // extension body, extn_len 32-bit words
  uint16_t extn_type, extn_len;
  const uint8_t *payload;
  size_t payload_len;
};

ParseError parse_rtp(const uint8_t *buf, size_t len, RtpView *out);

// Builds an RTP packet; returns its length or 0 when it does not fit in `cap` bytes or an
// argument is out of range.
size_t build_rtp(uint8_t *buf, size_t cap, uint8_t pt, int marker, uint16_t seq, uint32_t ts,
                 uint32_t ssrc, int cc, const uint32_t *csrc, const uint8_t *payload,
                 size_t payload_len, const uint8_t *extn, uint16_t extn_len_words,
                 uint16_t extn_type);

// One packet of a compound RTCP datagram: its header and its body after the first 4 bytes.
struct RtcpPart {
  uint8_t pt;
  uint8_t count;  // RC, SC or APP subtype
  const uint8_t *body;
  size_t body_len;  // without padding
};

constexpr int kMaxRtcpParts = 64;

struct RtcpCompound {
  int n;
  RtcpPart parts[kMaxRtcpParts];
};

// Checks the compound as a whole (version, lengths, first packet SR or RR, padding only on the
// last packet) and the inner structure of each SR, RR, SDES, BYE and APP packet, so that the
// decoders below cannot run past a part. Unknown packet types are kept and may be skipped.
ParseError parse_rtcp(const uint8_t *buf, size_t len, RtcpCompound *out);

struct SenderInfo {
  uint32_t ssrc, ntp_sec, ntp_frac, rtp_ts, pcount, bcount;
};
struct ReportBlock {
  uint32_t ssrc;
  uint8_t fract_lost;
  int32_t total_lost;
  uint32_t last_seq, jitter, lsr, dlsr;
};

// Decoders of parts that parse_rtcp accepted.
void decode_sr(const RtcpPart &p, SenderInfo *si);        // pt 200
uint32_t decode_rr_ssrc(const RtcpPart &p);               // pt 201
ReportBlock decode_block(const RtcpPart &p, int index);   // pt 200 or 201
// Walks the SDES chunks: fn(ssrc, type, data, length) for every item.
template <typename Fn>
void for_each_sdes(const RtcpPart &p, Fn fn);
// BYE: SSRC i (< count) and the reason (may be empty).
uint32_t bye_ssrc(const RtcpPart &p, int index);
void bye_reason(const RtcpPart &p, const uint8_t **reason, size_t *len);

// Returns the offset past one SDES chunk that starts at `off`, or 0 if it is malformed.
size_t sdes_chunk_end(const uint8_t *body, size_t len, size_t off);

template <typename Fn>
void for_each_sdes(const RtcpPart &p, Fn fn) {
  size_t off = 0;
  for (int c = 0; c < p.count; ++c) {
    size_t end = sdes_chunk_end(p.body, p.body_len, off);
    if (end == 0) return;
    uint32_t ssrc = get32(p.body + off);
    size_t i = off + 4;
    while (i < end && p.body[i] != 0) {
      uint8_t type = p.body[i];
      uint8_t n = p.body[i + 1];
      fn(ssrc, type, p.body + i + 2, n);
      i += 2u + n;
    }
    off = end;
  }
}

// Bounded writer: every put checks the room left; `ok` turns false on the first overflow.
struct Writer {
  uint8_t *buf;
  size_t cap;
  size_t len;
  bool ok;
  void u8(uint8_t v);
  void u16(uint16_t v);
  void u32(uint32_t v);
  void bytes(const uint8_t *p, size_t n);
  void pad4();
};

}  // namespace rtpwire
