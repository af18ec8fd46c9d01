// RFC 2190 packetising over the H.263 library's encoder, and depacketising into its decoder.
#include "media/video_h263.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/lib_binding.h"
#include "platform/strings.h"
#include "platform/worker.h"

namespace {

struct H263EncoderState {
  int open = 0;
  // The six parameters in the library's order: format, 120, quant1, quant2, rateControl,
  // bitRate (bit/s).
  int params[6] = {2, 120, 4, 8, 0, 131072};
  uint8_t* coded = nullptr;  // coded-picture buffer
  int codedCapacity = 0;
  int codedLength = 0;
  int sent = 0;
  int intra = 0;
  int lastPacedMs = 0;
};

struct H263DecoderState {
  int open = 0;
  int waitingForIntra = 0;
};

H263EncoderState g_enc;
H263DecoderState g_dec;
// Work picture of the decode step: one CIF picture in planar 4:2:0 is the largest taken.
std::vector<uint8_t> g_work;

int Init6(const int* p) { return qxCallH263EncInit(p[0], p[1], p[2], p[3], p[4], p[5]); }
int Caps6(const int* p) { return qxCallH263EncSetCaps(p[0], p[1], p[2], p[3], p[4], p[5]); }

}  // namespace

int qxH263EncOpen(int cif) {
  if (g_enc.open) return 1;
  int p[6] = {cif ? 3 : 2, 120, 4, 8, 0, 131072};
  std::memcpy(g_enc.params, p, sizeof p);
  if (!Init6(g_enc.params)) return 0;
  Caps6(g_enc.params);
  g_enc.codedLength = 0;
  g_enc.sent = 0;
  // The library writes up to width x height x 3 bytes of one coded picture; the buffer
  // holds that much, so no picture can overrun it.
  g_enc.codedCapacity = cif ? 352 * 288 * 3 : 176 * 144 * 3;
  void* block = nullptr;
  if (!qxAlignedAlloc(&block, static_cast<size_t>(g_enc.codedCapacity))) {
    qxCallH263EncExit();
    return 0;
  }
  g_enc.coded = static_cast<uint8_t*>(block);
  std::memset(g_enc.coded, 0x40, static_cast<size_t>(g_enc.codedCapacity));
  g_enc.open = 1;
  return 1;
}

void qxH263EncClose() {
  if (!g_enc.open) return;
  qxCallH263EncExit();
  void* block = g_enc.coded;
  qxAlignedFree(&block);
  g_enc.coded = nullptr;
  g_enc.open = 0;
}

int qxH263PictureHeaderParse(const uint8_t* coded, int len, int* intra, int* format) {
  int isIntra = 0, fmt = 0;
  if (coded && len >= 5 && coded[0] == 0 && coded[1] == 0 && (coded[2] & 0x80)) {
    fmt = (coded[4] >> 2) & 7;
    isIntra = (coded[4] & 0x02) == 0 ? 1 : 0;
  }
  if (intra) *intra = isIntra;
  if (format) *format = fmt;
  return isIntra;
}

int qxH263Packetize(const uint8_t* picture, uint8_t* packet, int* len, int* marker, os::Handle wake) {
  if (!g_enc.open || !packet || !len || !marker) return 0;
  int result = 1;
  int remaining = g_enc.codedLength - g_enc.sent;
  if (remaining <= 0) {
    int codedLength = 0, flag = 0;
    int ok = picture ? qxCallH263EncEncode(picture, g_enc.coded, &codedLength, &flag) : 0;
    if (!ok || codedLength <= 0 || codedLength > g_enc.codedCapacity) codedLength = 0;
    g_enc.codedLength = codedLength;
    g_enc.sent = 0;
    remaining = codedLength;
    result = codedLength > 0 ? 1 : 0;
    int format = 0;
    qxH263PictureHeaderParse(g_enc.coded, codedLength, &g_enc.intra, &format);
    if (format != 0) g_enc.params[0] = format;  // a failed code keeps the format to re-make with
    g_enc.lastPacedMs = 0;
    if (g_enc.params[5] > 0 && codedLength > 0) {
      int ms = static_cast<int>(static_cast<long long>(codedLength + 4) * 8000 / g_enc.params[5]);
      if (ms > 33) {
        g_enc.lastPacedMs = ms - 33;
        if (wake) os::WaitForSingleObject(wake, static_cast<os::DWORD>(ms - 33));
        else qxSleepPump(static_cast<uint32_t>(ms - 33));
      }
    }
    if (!result) {
      *len = 0;
      *marker = 1;  // nothing to send: the next call codes a new picture
      return 0;
    }
  }
  // Mode A header: SRC from the coded picture, I 0 for intra and 1 for inter.
  uint32_t header = (static_cast<uint32_t>(g_enc.params[0] & 7) << 21) | (g_enc.intra ? 0u : 1u << 20);
  packet[0] = static_cast<uint8_t>(header >> 24);
  packet[1] = static_cast<uint8_t>(header >> 16);
  packet[2] = static_cast<uint8_t>(header >> 8);
  packet[3] = static_cast<uint8_t>(header);
  int chunk = std::min(remaining, kH263MaxChunk);
  std::memcpy(packet + kH263HeaderModeA, g_enc.coded + g_enc.sent, static_cast<size_t>(chunk));
  g_enc.sent += chunk;
  *len = kH263HeaderModeA + chunk;
  *marker = g_enc.sent == g_enc.codedLength ? 1 : 0;
  return result;
}

int qxH263BitrateSet(int kbps, int rateControl) {
  g_enc.params[4] = rateControl;
  if (kbps == 0) {
    g_enc.params[5] = 0;
    return 1;
  }
  g_enc.params[5] = std::clamp(kbps, 8, 1024) * 1024;
  qxCallH263EncExit();
  if (!Init6(g_enc.params)) return 0;
  Caps6(g_enc.params);
  return 1;
}

int qxH263DecOpen() {
  if (g_dec.open) return 1;
  if (!qxCallH263decInit()) return 0;
  g_work.assign(kH263CifPicture, 0);
  g_dec.waitingForIntra = 1;
  g_dec.open = 1;
  return 1;
}

void qxH263DecClose() {
  if (!g_dec.open) return;
  qxCallH263decExit();
  g_work.clear();
  g_work.shrink_to_fit();
  g_dec.open = 0;
}

int qxH263Depacketize(uint8_t* payload, int len) {
  if (!g_dec.open || !payload || len < kH263HeaderModeA) return 0;
  int f = payload[0] >> 7, p = (payload[0] >> 6) & 1, sbit = (payload[0] >> 3) & 7;
  int headerLength = f == 0 ? 4 : (p == 0 ? 8 : 12);
  if (len < headerLength) return 0;  // shorter than its own header
  if (g_dec.waitingForIntra) {
    bool intraModeA = f == 0 && (payload[1] & 0x10) == 0;
    if (!intraModeA) return 0;
    g_dec.waitingForIntra = 0;
  }
  uint8_t* bits = payload + headerLength;
  int count = len - headerLength;
  if (sbit && count > 0) qxBitShiftLeft(bits, count, sbit);
  return qxCallH263PutData2buf(bits, count) ? 1 : 0;
}

int qxH263DecodeFrame(uint8_t* buffer, int* width) {
  if (!g_dec.open || !buffer || !width) return 0;
  int decoded = 0, shown = 0;
  int w = 0, flag = 0;
  // Each call decodes one buffered picture; the loop ends when no whole picture is left.
  // The work picture holds one CIF picture: the library refuses anything larger, and only
  // the three sizes up to CIF are taken into `buffer`.
  for (int guard = 0; guard < 64; ++guard) {
    int pw = 0;
    if (!qxCallH263decode(&pw, g_work.data(), static_cast<int>(g_work.size()), &flag)) break;
    if (decoded++ == 0 && (pw == 128 || pw == 176 || pw == 352)) {
      int h = pw == 128 ? 96 : (pw == 176 ? 144 : 288);
      std::memcpy(buffer, g_work.data(), static_cast<size_t>(pw) * h * 3 / 2);
      w = pw;
      shown = 1;
    }
  }
  if (shown) *width = w;
  return shown;
}

H263EncoderInfo qxH263EncoderInfoGet() {
  return H263EncoderInfo{g_enc.open,   g_enc.params[0], g_enc.params[2],      g_enc.params[3],    g_enc.params[4],
                         g_enc.params[5], g_enc.lastPacedMs, g_enc.codedLength, g_enc.intra};
}
