// Builders of RTP and RTCP packets for the tests, written field by field so that a test can
// also produce packets that lie about their lengths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtptest {

using Bytes = std::vector<uint8_t>;

// Appends with push_back: GCC 12 at -O2 warns falsely on vector::insert of small ranges.
inline void append(Bytes &to, const Bytes &from) {
  // Reserving first means that the loop below does not reallocate.
  to.reserve(to.size() + from.size());
  for (uint8_t c : from) to.push_back(c);
}

// Network byte order, high byte first: 0x1234 becomes 0x12, 0x34.
inline void add16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void add32(Bytes &b, uint32_t v) {
  add16(b, static_cast<uint16_t>(v >> 16));
  add16(b, static_cast<uint16_t>(v));
}

inline Bytes rtp_packet(uint16_t seq, uint32_t ts, uint32_t ssrc, uint8_t pt = 0, int marker = 0,
                        size_t payload = 160) {
  Bytes b;
  // Version 2 with no padding, extension or contributing sources, so the header is exactly 12
  // bytes.
  b.push_back(0x80);
  // The marker shares this byte with the payload type, so a type of 0x80 or more would set it as
  // well.
  b.push_back(static_cast<uint8_t>((marker ? 0x80 : 0) | pt));
  add16(b, seq);
  add32(b, ts);
  add32(b, ssrc);
  for (size_t i = 0; i < payload; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

// An RTCP header with the length field derived from the body.
inline Bytes rtcp(uint8_t pt, uint8_t count, const Bytes &body) {
  Bytes b;
  // The count is not masked: above 31 it spills into the padding and version bits.
  b.push_back(static_cast<uint8_t>(0x80 | count));
  b.push_back(pt);
  // RTCP counts 32-bit words less one, and the header is that one word. A 28-byte body gives 7; a
  // body that is no multiple of 4 is rounded down.
  add16(b, static_cast<uint16_t>(body.size() / 4));
  append(b, body);
  return b;
}

struct Block {
  uint32_t ssrc;
  uint8_t fraction;
  int32_t lost;
  uint32_t last_seq, jitter, lsr, dlsr;
};

// Writes 24 bytes. The loss is a signed 24-bit field, so its top byte is dropped: -1 becomes FF FF
// FF.
inline void add_block(Bytes &b, const Block &k) {
  add32(b, k.ssrc);
  b.push_back(k.fraction);
  b.push_back(static_cast<uint8_t>(k.lost >> 16));
  b.push_back(static_cast<uint8_t>(k.lost >> 8));
  b.push_back(static_cast<uint8_t>(k.lost));
  add32(b, k.last_seq);
  add32(b, k.jitter);
  add32(b, k.lsr);
  add32(b, k.dlsr);
}

inline Bytes rr(uint32_t ssrc, const std::vector<Block> &blocks = {}) {
  Bytes body;
  add32(body, ssrc);
  for (const auto &k : blocks) add_block(body, k);
  return rtcp(201, static_cast<uint8_t>(blocks.size()), body);
}

inline Bytes sr(uint32_t ssrc, uint32_t ntp_sec, uint32_t ntp_frac, uint32_t ts,
                const std::vector<Block> &blocks = {}) {
  Bytes body;
  add32(body, ssrc);
  add32(body, ntp_sec);
  add32(body, ntp_frac);
  add32(body, ts);
  // The sender's packet and octet counts are fixed at 10 and 1600, whatever the test really sent.
  add32(body, 10);
  add32(body, 1600);
  for (const auto &k : blocks) add_block(body, k);
  return rtcp(200, static_cast<uint8_t>(blocks.size()), body);
}

inline Bytes sdes(uint32_t ssrc, const std::vector<std::pair<uint8_t, std::string>> &items) {
  Bytes body;
  add32(body, ssrc);
  for (const auto &it : items) {
    body.push_back(it.first);
    // One byte holds the length, so a text longer than 255 bytes produces a length that does not
    // match it.
    body.push_back(static_cast<uint8_t>(it.second.size()));
    body.insert(body.end(), it.second.begin(), it.second.end());
  }
  // The list needs at least one zero to end it, even when already aligned: 8 bytes become 9, then
  // 12.
  body.push_back(0);
  while (body.size() % 4) body.push_back(0);
  return rtcp(202, 1, body);
}

inline Bytes bye(const std::vector<uint32_t> &ssrcs, const std::string &reason = "") {
  Bytes body;
  for (uint32_t s : ssrcs) add32(body, s);
  // Without a reason not even its length byte is written.
  if (!reason.empty()) {
    body.push_back(static_cast<uint8_t>(reason.size()));
    body.insert(body.end(), reason.begin(), reason.end());
    while (body.size() % 4) body.push_back(0);
  }
  return rtcp(203, static_cast<uint8_t>(ssrcs.size()), body);
}

inline Bytes app(uint32_t ssrc, const char name[4], const Bytes &data, uint8_t subtype = 0) {
  Bytes body;
  add32(body, ssrc);
  // Reads exactly four characters, so a shorter name must not be passed. The data is not padded
  // either.
  body.insert(body.end(), name, name + 4);
  append(body, data);
  return rtcp(204, subtype, body);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts) append(out, p);
  return out;
}

}  // namespace rtptest
