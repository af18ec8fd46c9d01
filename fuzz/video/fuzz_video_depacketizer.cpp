// Feeds arbitrary RTP payloads to the receive path of the video session: each payload is
// depacketised (RFC 2190 header stripped, bits shifted, bytes appended to the decoder's
// input) and, on a marked packet, the buffered pictures are decoded into the session's
// decode buffer. The H.263 library's own functions stand behind the binding in process.
// Input: records of [length high, length low, flags] then that many payload bytes; bit 0
// of flags is the marker.
#include <cstdint>
#include <cstring>
#include <vector>

#include "libs/h1/qx_lib_h1_exports.h"
#include "media/lib_binding.h"
#include "media/video_h263.h"

namespace {

constexpr size_t kDecodeBuffer = 202784;
constexpr size_t kCif = 352 * 288 * 3 / 2;

bool Bind() {
  qxLibH1RegisterInProcess();
  return qxLibH1Load() == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool bound = Bind();
  if (!bound) __builtin_trap();
  if (!qxH263DecOpen()) return 0;
  std::vector<uint8_t> picture(kDecodeBuffer, 0xA5);
  size_t at = 0;
  for (int packets = 0; packets < 256 && at + 3 <= size; ++packets) {
    size_t len = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
    bool marker = data[at + 2] & 1;
    at += 3;
    if (len > size - at) len = size - at;
    // The payload lives in a buffer of its own size, as a received packet does.
    std::vector<uint8_t> payload(data + at, data + at + len);
    at += len;
    qxH263Depacketize(payload.data(), static_cast<int>(payload.size()));
    int width = 0;
    if (marker && qxH263DecodeFrame(picture.data(), &width)) {
      if (width != 128 && width != 176 && width != 352) __builtin_trap();
    }
    // Nothing is ever written past one CIF picture.
    for (size_t i = kCif; i < kDecodeBuffer; i += 97)
      if (picture[i] != 0xA5) __builtin_trap();
  }
  qxH263DecClose();
  return 0;
}
