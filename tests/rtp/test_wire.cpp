// Parsing and building of RTP and RTCP packets, with packets that are short, truncated or
// lie about their lengths.
#include "rtp/wire.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/rtp/packets.h"

using namespace rtpwire;
using rtptest::Bytes;

namespace {

// Parses from a heap copy of exactly the packet's size (kept in `keep`, which the view points
// into), so a read past the packet is caught by AddressSanitizer.
ParseError parse_exact(const Bytes &b, RtpView *v, Bytes &keep) {
  keep.assign(b.begin(), b.end());
  // Assigning alone may leave spare capacity behind the bytes, and a read into that spare room
  // could pass unnoticed; shrinking asks for an allocation that ends where the packet does.
  keep.shrink_to_fit();
  // An empty packet goes in as a null pointer with length 0, so the parser has to judge the length
  // before it touches the data.
  return parse_rtp(keep.empty() ? nullptr : keep.data(), keep.size(), v);
}

// The copy is the caller's, so it outlives this call: the tests go on to hand the compound's parts
// to decode_sr, for_each_sdes and bye_reason.
ParseError parse_rtcp_exact(const Bytes &b, RtcpCompound *c, Bytes &keep) {
  keep.assign(b.begin(), b.end());
  keep.shrink_to_fit();
  return parse_rtcp(keep.empty() ? nullptr : keep.data(), keep.size(), c);
}

// Works on a copy, so one good packet can serve many cases. Byte 0 holds version, padding bit,
// extension bit and CSRC count, so changing it makes the parser read the unchanged bytes behind it
// differently: with 0x82 the first 8 payload bytes become two CSRCs. The packet must not be empty.
Bytes with_header_byte0(Bytes b, uint8_t byte0) {
  b[0] = byte0;
  return b;
}

}  // namespace

TEST(RtpParse, HeaderFieldsAreRead) {
  Bytes b = rtptest::rtp_packet(0xfffe, 0xdeadbeef, 0x01020304, 97, 1, 20);
  RtpView v{};
  Bytes keep;
  ASSERT_EQ(parse_exact(b, &v, keep), kOk);
  EXPECT_EQ(v.version, 2);
  EXPECT_EQ(v.marker, 1);
  EXPECT_EQ(v.pt, 97);
  EXPECT_EQ(v.seq, 0xfffe);
  EXPECT_EQ(v.ts, 0xdeadbeefu);
  EXPECT_EQ(v.ssrc, 0x01020304u);
  EXPECT_EQ(v.payload_len, 20u);
  EXPECT_EQ(v.payload[0], 0);
  // The builder's payload counts up from 0, so first and last byte together show that the view
  // starts right behind the 12-byte header and ends at the packet's end.
  EXPECT_EQ(v.payload[19], 19);
}

TEST(RtpParse, CsrcExtensionAndPaddingAreStripped) {
  Bytes b;
  b.push_back(0x80 | 0x20 | 0x10 | 2);  // padding, extension, 2 CSRC
  b.push_back(34);
  rtptest::add16(b, 7);
  rtptest::add32(b, 90);
  rtptest::add32(b, 0xabcdef01);
  rtptest::add32(b, 0x11111111);
  rtptest::add32(b, 0x22222222);
  rtptest::add16(b, 0xbede);
  // The extension length counts 32-bit words and leaves out its own 4-byte header, so 1 stands for
  // the four bytes added next.
  rtptest::add16(b, 1);
  rtptest::add32(b, 0x01020304);
  for (uint8_t i = 0; i < 5; ++i) b.push_back(0xa0 + i);
  b.push_back(0);
  b.push_back(0);
  // The count includes its own byte. The packet has 36 bytes: 12 header, 8 CSRC, 8 extension, then
  // 8 of which 3 are padding, which leaves a payload of 5.
  b.push_back(3);  // three bytes of padding
  RtpView v{};
  Bytes keep;
  ASSERT_EQ(parse_exact(b, &v, keep), kOk);
  EXPECT_EQ(v.cc, 2);
  EXPECT_EQ(v.csrc[0], 0x11111111u);
  EXPECT_EQ(v.csrc[1], 0x22222222u);
  EXPECT_EQ(v.extn_type, 0xbede);
  EXPECT_EQ(v.extn_len, 1);
  EXPECT_EQ(v.extn[3], 0x04);
  ASSERT_EQ(v.payload_len, 5u);
  EXPECT_EQ(v.payload[0], 0xa0);
  EXPECT_EQ(v.payload[4], 0xa4);
}

TEST(RtpParse, BadPacketsAreRefused) {
  const Bytes good = rtptest::rtp_packet(1, 2, 3, 0, 0, 8);
  // Setting the extension bit turns the four payload bytes, at offsets 12 to 15, into the
  // extension header: type first, then the length in words.
  Bytes ext_too_long = with_header_byte0(rtptest::rtp_packet(1, 2, 3, 0, 0, 4), 0x90);
  ext_too_long[12] = 0;
  ext_too_long[13] = 0;
  ext_too_long[14] = 0;
  ext_too_long[15] = 2;  // claims 8 bytes of extension, none are there
  // With the padding bit set, the last payload byte is taken as the padding count.
  Bytes pad_zero = with_header_byte0(good, 0xa0);
  pad_zero.back() = 0;
  Bytes pad_too_big = with_header_byte0(good, 0xa0);
  pad_too_big.back() = 9;  // only 8 payload bytes
  Bytes pad_all = with_header_byte0(good, 0xa0);
  pad_all.back() = 8;  // padding may take the whole payload
  // Marker 1 with payload type 72 makes the second byte 0x80 + 72 = 200, which is the RTCP sender
  // report type, so such a packet could not be told from RTCP.
  Bytes rtcp_pt = rtptest::rtp_packet(1, 2, 3, 72, 1, 8);

  // The CSRC cases sit on both sides of the limit for a 20-byte packet: 15 need 12 + 60 = 72
  // bytes, while 2 need 12 + 8 = 20 and leave an empty payload, which is accepted.
  struct Case {
    const char *name;
    Bytes bytes;
    ParseError want;
  } cases[] = {
      {"empty", {}, kShort},
      {"eleven bytes", Bytes(good.begin(), good.begin() + 11), kShort},
      {"header only", Bytes(good.begin(), good.begin() + 12), kOk},
      {"version 1", with_header_byte0(good, 0x40), kBadVersion},
      {"version 0", with_header_byte0(good, 0x00), kBadVersion},
      {"15 CSRC in 20 bytes", with_header_byte0(good, 0x8f), kTruncated},
      {"2 CSRC in exactly 20 bytes", with_header_byte0(good, 0x82), kOk},
      {"extension header cut", with_header_byte0(Bytes(good.begin(), good.begin() + 14), 0x90),
       kTruncated},
      {"extension longer than packet", ext_too_long, kTruncated},
      {"padding count 0", pad_zero, kBadPadding},
      {"padding beyond payload", pad_too_big, kBadPadding},
      {"padding is whole payload", pad_all, kOk},
      {"payload type 72", rtcp_pt, kBadPayloadType},
  };
  for (const auto &c : cases) {
    RtpView v{};
    Bytes keep;
    EXPECT_EQ(parse_exact(c.bytes, &v, keep), c.want) << c.name;
  }
}

TEST(RtpBuild, RoundTripsAndRefusesWhatCannotBeSent) {
  uint8_t buf[64];
  const uint32_t csrc[2] = {5, 6};
  const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t ext[4] = {9, 9, 9, 9};
  size_t n = build_rtp(buf, sizeof buf, 101, 1, 65535, 123456, 0xcafe, 2, csrc, payload, 8, ext, 1,
                       0x1000);
  // Fixed header, two CSRCs, the extension (4-byte header plus one word) and the payload: 36
  // bytes.
  ASSERT_EQ(n, 12u + 8 + 8 + 8);
  RtpView v{};
  ASSERT_EQ(parse_rtp(buf, n, &v), kOk);
  EXPECT_EQ(v.pt, 101);
  EXPECT_EQ(v.marker, 1);
  EXPECT_EQ(v.seq, 65535);
  EXPECT_EQ(v.ts, 123456u);
  EXPECT_EQ(v.cc, 2);
  EXPECT_EQ(v.csrc[1], 6u);
  EXPECT_EQ(v.extn_type, 0x1000);
  EXPECT_EQ(0, memcmp(v.payload, payload, 8));

  // One byte too many: 12 + 9 = 21 against a buffer of 20. A return of 0 means refused.
  EXPECT_EQ(build_rtp(buf, 20, 0, 0, 1, 1, 1, 0, nullptr, payload, 9, nullptr, 0, 0), 0u)
      << "does not fit";
  // The payload type has 7 bits; 128 would spill into the marker bit.
  EXPECT_EQ(build_rtp(buf, sizeof buf, 128, 0, 1, 1, 1, 0, nullptr, payload, 8, nullptr, 0, 0), 0u)
      << "payload type above 127";
  // The CSRC count has 4 bits, so 15 is the most it can carry. The array holds just two entries,
  // so the refusal must come before any are copied.
  EXPECT_EQ(build_rtp(buf, sizeof buf, 0, 0, 1, 1, 1, 16, csrc, payload, 8, nullptr, 0, 0), 0u)
      << "16 CSRC";
  EXPECT_EQ(build_rtp(buf, sizeof buf, 0, 0, 1, 1, 1, 0, nullptr, nullptr, 8, nullptr, 0, 0), 0u)
      << "payload length without payload";
}

TEST(RtcpParse, CompoundPartsAndFieldsAreRead) {
  using namespace rtptest;
  Bytes b = cat({sr(0x1234, 0xe1000000, 0x80000000, 4000,
                    {{0xabcd, 26, -3, 70000, 80, 0x11112222, 0x10000}}),
                 sdes(0x1234, {{1, "duvra@127.0.0.2"}, {7, "Zenvaro RTP"}}),
                 bye({0x1234, 0x5678}, "leaving"), app(0x1234, "ZNVR", {1, 2, 3, 4}, 3)});
  RtcpCompound c{};
  Bytes keep;
  ASSERT_EQ(parse_rtcp_exact(b, &c, keep), kOk);
  ASSERT_EQ(c.n, 4);
  SenderInfo si{};
  decode_sr(c.parts[0], &si);
  EXPECT_EQ(si.ssrc, 0x1234u);
  EXPECT_EQ(si.ntp_sec, 0xe1000000u);
  EXPECT_EQ(si.rtp_ts, 4000u);
  ReportBlock rb = decode_block(c.parts[0], 0);
  EXPECT_EQ(rb.ssrc, 0xabcdu);
  EXPECT_EQ(rb.fract_lost, 26);
  // On the wire -3 is 0xfffffd; without sign extension it would read as 16777213.
  EXPECT_EQ(rb.total_lost, -3) << "the 24-bit count is signed";
  // The extended number is above 16 bits: 70000 is one cycle of 65536 plus 4464.
  EXPECT_EQ(rb.last_seq, 70000u);
  EXPECT_EQ(rb.jitter, 80u);
  EXPECT_EQ(rb.lsr, 0x11112222u);

  std::vector<std::pair<int, std::string>> items;
  for_each_sdes(c.parts[1], [&](uint32_t ssrc, uint8_t type, const uint8_t *d, uint8_t n) {
    EXPECT_EQ(ssrc, 0x1234u);
    // SDES text carries no terminating zero, so the string is built from the length handed over.
    items.emplace_back(type, std::string(reinterpret_cast<const char *>(d), n));
  });
  // The END mark that closes the chunk is not reported as an item.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].first, 7);
  EXPECT_EQ(items[1].second, "Zenvaro RTP");

  EXPECT_EQ(c.parts[2].count, 2);
  EXPECT_EQ(bye_ssrc(c.parts[2], 1), 0x5678u);
  const uint8_t *reason;
  size_t rlen;
  bye_reason(c.parts[2], &reason, &rlen);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(reason), rlen), "leaving");
  EXPECT_EQ(c.parts[3].pt, kRtcpApp);
  EXPECT_EQ(c.parts[3].count, 3);
  // The body starts behind the 4-byte common header: SSRC, name and data, 4 bytes each. For APP
  // the count field carries the subtype, here 3.
  EXPECT_EQ(c.parts[3].body_len, 12u);
}

TEST(RtcpParse, LyingCompoundsAreRefused) {
  using namespace rtptest;
  const Bytes rr0 = rr(1);
  Bytes rc_too_big = rr(1, {{2, 0, 0, 0, 0, 0, 0}});
  rc_too_big[0] = 0x82;  // claims two blocks, holds one
  Bytes sr_short = sr(1, 0, 0, 0);
  // The length field is the packet's words minus one: a sender report without blocks is 28 bytes,
  // so 6. The 5 claims 24, and the resize below matches that, so the length agrees with the
  // datagram and the missing sender info is what gets refused.
  sr_short[3] = 5;  // length one word short of the sender info
  sr_short.resize(24);
  Bytes len_past_end = rr0;
  // Claims (9 + 1) * 4 = 40 bytes where 8 are present.
  len_past_end[3] = 9;
  Bytes len_short_of_end = cat({rr0, Bytes{0, 0, 0, 0}});
  Bytes padded_first = cat({rr0, sdes(1, {{1, "a"}})});
  padded_first[0] |= 0x20;
  Bytes padded_last_ok = cat({rr0, sdes(1, {{1, "ab"}})});
  {
    // Pad the SDES by one word: 3 zero bytes and the count 4.
    Bytes pad = {0, 0, 0, 4};
    size_t sdes_at = rr0.size();
    padded_last_ok.insert(padded_last_ok.end(), pad.begin(), pad.end());
    padded_last_ok[sdes_at] |= 0x20;
    // The length has to grow with the added word; otherwise the padding would lie outside the SDES
    // and be read as another packet.
    padded_last_ok[sdes_at + 3] += 1;
  }
  Bytes pad_too_big = padded_last_ok;
  pad_too_big.back() = 200;
  Bytes sdes_no_end = sdes(1, {{1, "ab"}});  // the END word is the packet's last
  sdes_no_end[12] = 5;  // ... replaced by an item of 2 bytes: no END inside the packet
  sdes_no_end[13] = 2;
  sdes_no_end[14] = 'x';
  sdes_no_end[15] = 'y';
  Bytes sdes_item_past = sdes(1, {{1, "abcdef"}});
  // Offset 9 is the first item's length: 4 bytes of header, 4 of SSRC, then the item type at 8.
  sdes_item_past[9] = 40;  // item length runs past the packet
  Bytes sdes_two_chunks_one_there = sdes(1, {{1, "x"}});
  sdes_two_chunks_one_there[0] = 0x82;
  Bytes bye_reason_past = bye({1}, "abc");
  // Offset 8, behind the header and one SSRC, is the reason's length; three bytes of text follow.
  bye_reason_past[8] = 50;
  Bytes bye_sc_past = bye({1});
  // Three SSRCs would need 16 bytes; the packet has 8.
  bye_sc_past[0] = 0x83;
  Bytes app_short = rtcp(204, 0, Bytes{0, 0, 0, 1});
  Bytes version1 = rr0;
  version1[0] = 0x40;

  // Most broken packets are put behind a plain RR because a compound must open with a report;
  // standing first, they would be refused as kBadCompound before their own fault was reached.
  struct Case {
    const char *name;
    Bytes bytes;
    ParseError want;
  } cases[] = {
      {"empty", {}, kShort},
      {"four bytes", Bytes(rr0.begin(), rr0.begin() + 4), kShort},
      {"plain RR", rr0, kOk},
      {"first packet SDES", sdes(1, {{1, "a"}}), kBadCompound},
      {"first packet BYE", bye({1}), kBadCompound},
      {"version 1", version1, kBadVersion},
      {"report count beyond length", rc_too_big, kTruncated},
      {"SR without whole sender info", sr_short, kTruncated},
      {"length past datagram", len_past_end, kTruncated},
      {"trailing bytes after last packet", cat({rr0, Bytes{0x80, 0xca}}), kBadCompound},
      {"zero word after packet", len_short_of_end, kBadVersion},
      {"padding on first of two", padded_first, kBadCompound},
      {"padding on last", padded_last_ok, kOk},
      {"padding larger than packet", pad_too_big, kBadPadding},
      {"SDES without END", cat({rr0, sdes_no_end}), kTruncated},
      {"SDES item past packet", cat({rr0, sdes_item_past}), kTruncated},
      {"SDES count beyond chunks", cat({rr0, sdes_two_chunks_one_there}), kTruncated},
      {"BYE reason past packet", cat({rr0, bye_reason_past}), kTruncated},
      {"BYE count past packet", cat({rr0, bye_sc_past}), kTruncated},
      {"APP without name", cat({rr0, app_short}), kTruncated},
      {"unknown type kept", cat({rr0, rtcp(207, 0, Bytes{1, 2, 3, 4})}), kOk},
  };
  for (const auto &c : cases) {
    RtcpCompound out{};
    Bytes keep;
    EXPECT_EQ(parse_rtcp_exact(c.bytes, &out, keep), c.want) << c.name;
  }
}

TEST(RtcpParse, TooManyPartsAreRefused) {
  using namespace rtptest;
  Bytes b = rr(1);
  // With the leading RR this makes one part more than kMaxRtcpParts. Type 207 is accepted when
  // unknown, so the number of parts is the reason for the refusal.
  for (int i = 0; i < kMaxRtcpParts; ++i) b = cat({b, rtcp(207, 0, {})});
  RtcpCompound c{};
  Bytes keep;
  EXPECT_EQ(parse_rtcp_exact(b, &c, keep), kBadCompound);
}
