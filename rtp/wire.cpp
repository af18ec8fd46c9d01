/*
 * Converts between network byte order and the RTP and RTCP structures, without allocating or
 * copying payloads. Received RTP goes through parse_rtp in one step. RTCP takes two: parse_rtcp
 * splits the datagram into parts and has part_ok check each known type, and the decoders then read
 * those parts without checks of their own. Views and parts point into the caller's buffer, so it
 * must outlive them. In the other direction, build_rtp pushes fields through Writer and looks at
 * its ok flag once, at the end.
 */
#include "rtp/wire.h"

#include <cstring>

namespace rtpwire {

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t get32(const uint8_t *p) {
  // The casts come before the shifts because a byte promotes to signed int, where 0x80 << 24 does
  // not fit.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Works on a local view and copies it out last, so a refused datagram leaves *out untouched.
ParseError parse_rtp(const uint8_t *buf, size_t len, RtpView *out) {
  if (buf == nullptr || len < kRtpHeaderSize) return kShort;
  RtpView v{};
  v.version = buf[0] >> 6;
  if (v.version != kRtpVersion) return kBadVersion;
  v.padding = (buf[0] >> 5) & 1;
  v.extension = (buf[0] >> 4) & 1;
  v.cc = buf[0] & 0x0f;
  v.marker = buf[1] >> 7;
  v.pt = buf[1] & 0x7f;
  // With the marker set, 72-76 would read as RTCP SR/RR (200-204) on a shared port.
  if (v.pt >= 72 && v.pt <= 76) return kBadPayloadType;
  v.seq = get16(buf + 2);
  v.ts = get32(buf + 4);
  v.ssrc = get32(buf + 8);

  size_t off = kRtpHeaderSize;
  // off never exceeds len here, so the subtraction cannot wrap; each later length is tested the
  // same way before off moves.
  if (len - off < 4u * v.cc) return kTruncated;
  for (int i = 0; i < v.cc; ++i) v.csrc[i] = get32(buf + off + 4 * i);
  off += 4u * v.cc;

  if (v.extension) {
    if (len - off < 4) return kTruncated;
    v.extn_type = get16(buf + off);
    v.extn_len = get16(buf + off + 2);
    off += 4;
    if (len - off < 4u * v.extn_len) return kTruncated;
    v.extn = buf + off;
    off += 4u * v.extn_len;
  }

  size_t end = len;
  if (v.padding) {
    uint8_t pad = buf[len - 1];
    // The pad count includes its own byte and may use up all that is left. A 20-byte packet with a
    // bare 12-byte header and a last byte of 4 has a 4-byte payload.
    if (pad == 0 || pad > len - off) return kBadPadding;
    end -= pad;
  }
  v.payload = buf + off;
  v.payload_len = end - off;
  *out = v;
  return kOk;
}

void Writer::u8(uint8_t v) {
  if (!ok || len + 1 > cap) {
    ok = false;
    return;
  }
  buf[len++] = v;
}

// Writes nothing unless both bytes fit. Once ok is false later puts do nothing, so len stays at
// the last complete field.
void Writer::u16(uint16_t v) {
  if (!ok || cap - len < 2) {
    ok = false;
    return;
  }
  put16(buf + len, v);
  len += 2;
}

void Writer::u32(uint32_t v) {
  if (!ok || cap - len < 4) {
    ok = false;
    return;
  }
  put32(buf + len, v);
  len += 4;
}

void Writer::bytes(const uint8_t *p, size_t n) {
  if (!ok || cap - len < n) {
    ok = false;
    return;
  }
  // An empty payload may come with a null pointer, which memcpy must not be given.
  if (n > 0) memcpy(buf + len, p, n);
  len += n;
}

void Writer::pad4() {
  while (ok && (len & 3) != 0) u8(0);
}

size_t build_rtp(uint8_t *buf, size_t cap, uint8_t pt, int marker, uint16_t seq, uint32_t ts,
                 uint32_t ssrc, int cc, const uint32_t *csrc, const uint8_t *payload,
                 size_t payload_len, const uint8_t *extn, uint16_t extn_len_words,
                 uint16_t extn_type) {
  if (pt > 127 || cc < 0 || cc > 15 || (cc > 0 && csrc == nullptr)) return 0;
  if (payload_len > 0 && payload == nullptr) return 0;
  if (extn_len_words > 0 && extn == nullptr) return 0;
  // Presence depends on the pointer, not the length: a non-null extn with 0 words still writes the
  // 4-byte extension header.
  const bool has_ext = extn != nullptr;
  Writer w{buf, cap, 0, true};
  w.u8(static_cast<uint8_t>((kRtpVersion << 6) | (has_ext ? 0x10 : 0) | cc));
  w.u8(static_cast<uint8_t>((marker ? 0x80 : 0) | pt));
  w.u16(seq);
  w.u32(ts);
  w.u32(ssrc);
  for (int i = 0; i < cc; ++i) w.u32(csrc[i]);
  if (has_ext) {
    w.u16(extn_type);
    w.u16(extn_len_words);
    w.bytes(extn, 4u * extn_len_words);
  }
  w.bytes(payload, payload_len);
  return w.ok ? w.len : 0;
}

// Steps over type, length and data until the null type byte. For a chunk at 0 with one 3-byte
// item, i goes from 4 to 9 and the end is 13 rounded down to 12. A valid end is at least off + 8,
// so 0 is free to mean malformed.
size_t sdes_chunk_end(const uint8_t *body, size_t len, size_t off) {
  if (off > len || len - off < 4) return 0;
  size_t i = off + 4;
  for (;;) {
    if (i >= len) return 0;  // no END item inside the packet
    if (body[i] == 0) {
      size_t end = (i + 4) & ~static_cast<size_t>(3);  // null octets up to the next word
      return end <= len ? end : 0;
    }
    if (len - i < 2) return 0;
    size_t n = body[i + 1];
    if (len - i - 2 < n) return 0;
    i += 2 + n;
  }
}

static bool part_ok(const RtcpPart &p) {
  switch (p.pt) {
    case kRtcpSr:
      // 24 bytes of SSRC and sender info, then 24 per report block. Extra bytes after the blocks
      // are accepted.
      return p.body_len >= 24 + 24u * p.count;
    case kRtcpRr:
      return p.body_len >= 4 + 24u * p.count;
    case kRtcpSdes: {
      size_t off = 0;
      for (int c = 0; c < p.count; ++c) {
        off = sdes_chunk_end(p.body, p.body_len, off);
        if (off == 0) return false;
      }
      return true;
    }
    case kRtcpBye: {
      size_t need = 4u * p.count;
      if (p.body_len < need) return false;
      // Bytes after the SSRC list start with the reason's length, which must fit in what follows
      // it.
      if (p.body_len > need) {
        size_t n = p.body[need];
        if (p.body_len - need - 1 < n) return false;
      }
      return true;
    }
    case kRtcpApp:
      return p.body_len >= 8;
    default:
      return true;
  }
}

// Parts are stored as they pass, so after an error out holds those before the bad one; use it only
// on kOk.
ParseError parse_rtcp(const uint8_t *buf, size_t len, RtcpCompound *out) {
  out->n = 0;
  if (buf == nullptr || len < 8) return kShort;
  size_t off = 0;
  while (off < len) {
    if (len - off < 4) return kBadCompound;
    const uint8_t *h = buf + off;
    if ((h[0] >> 6) != kRtpVersion) return kBadVersion;
    const bool padded = (h[0] >> 5) & 1;
    const uint8_t pt = h[1];
    // The length field counts 32-bit words minus one, so 6 means 28 bytes. plen is thus at least 4
    // and the loop always advances.
    const size_t plen = 4u * (static_cast<size_t>(get16(h + 2)) + 1);
    if (plen > len - off) return kTruncated;
    if (off == 0 && ((pt != kRtcpSr && pt != kRtcpRr) || padded)) return kBadCompound;
    if (padded && off + plen != len) return kBadCompound;  // padding only on the last packet
    if (out->n >= kMaxRtcpParts) return kBadCompound;
    size_t body_len = plen - 4;
    if (padded) {
      uint8_t pad = h[plen - 1];
      if (pad == 0 || pad > body_len) return kBadPadding;
      body_len -= pad;
    }
    RtcpPart p{pt, static_cast<uint8_t>(h[0] & 0x1f), h + 4, body_len};
    if (!part_ok(p)) return kTruncated;
    out->parts[out->n++] = p;
    off += plen;
  }
  return kOk;
}

void decode_sr(const RtcpPart &p, SenderInfo *si) {
  const uint8_t *b = p.body;
  si->ssrc = get32(b);
  si->ntp_sec = get32(b + 4);
  si->ntp_frac = get32(b + 8);
  si->rtp_ts = get32(b + 12);
  si->pcount = get32(b + 16);
  si->bcount = get32(b + 20);
}

uint32_t decode_rr_ssrc(const RtcpPart &p) { return get32(p.body); }

// index must be below p.count, the number of blocks part_ok made room for.
ReportBlock decode_block(const RtcpPart &p, int index) {
  const size_t first = p.pt == kRtcpSr ? 24 : 4;
  const uint8_t *b = p.body + first + 24u * static_cast<size_t>(index);
  ReportBlock r{};
  r.ssrc = get32(b);
  r.fract_lost = b[4];
  uint32_t lost = (static_cast<uint32_t>(b[5]) << 16) | (b[6] << 8) | b[7];
  // For example, bytes ff ff fe become -2, meaning more packets received than expected.
  if (lost & 0x800000) lost |= 0xff000000u;  // sign-extend the 24-bit count
  r.total_lost = static_cast<int32_t>(lost);
  r.last_seq = get32(b + 8);
  r.jitter = get32(b + 12);
  r.lsr = get32(b + 16);
  r.dlsr = get32(b + 20);
  return r;
}

uint32_t bye_ssrc(const RtcpPart &p, int index) { return get32(p.body + 4 * index); }

void bye_reason(const RtcpPart &p, const uint8_t **reason, size_t *len) {
  size_t need = 4u * p.count;
  *reason = nullptr;
  *len = 0;
  // With no reason field the pointer stays null. Otherwise it points into the datagram, with no
  // terminator, even when the length byte is 0.
  if (p.body_len > need) {
    *len = p.body[need];
    *reason = p.body + need + 1;
  }
}

}  // namespace rtpwire
