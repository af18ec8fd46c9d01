// Dispatch of the video codec operations by codec id.
#include "media/video_codec.h"

#include <cstring>

#include "media/video_h263.h"

namespace {

constexpr int kH263Id = 2;
int g_encoderOpen = 0;
int g_decoderOpen = 0;

// The row id of `name` (compared with the four names in order), 0 when none matches.
int Lookup(const char* name) {
  if (!name) return 0;
  for (int i = 0; i < kMediaVideoCodecs; ++i) {
    if (std::strcmp(name, qxMediaVideoCodecs[i].name) == 0) return qxMediaVideoCodecs[i].codecId;
  }
  return 0;
}

}  // namespace

int qxMediaVideoCodecSupported(int id) { return id == kH263Id ? 1 : 0; }

int qxMediaVideoEncoderInit(const char* name, int* id, int cif) {
  if (g_encoderOpen) return 1;
  int found = Lookup(name);
  if (!found || !id) return 0;
  // A codec that does not open leaves nothing marked, so the next session tries afresh.
  if (found != kH263Id || !qxH263EncOpen(cif)) return 0;
  *id = found;
  g_encoderOpen = 1;
  return 1;
}

void qxMediaVideoEncoderExit(int* id) {
  if (!g_encoderOpen) return;
  if (id && *id == kH263Id) qxH263EncClose();
  g_encoderOpen = 0;
  if (id) *id = 0;
}

int qxMediaVideoEncodeFrame(int id, const uint8_t* picture, uint8_t* packet, int* len, int* marker,
                            os::Handle wake) {
  if (id != kH263Id || !g_encoderOpen) return 0;
  return qxH263Packetize(picture, packet, len, marker, wake);
}

int qxMediaVideoBitrateSet(int id, int kbps, int rateControl) {
  return id == kH263Id ? qxH263BitrateSet(kbps, rateControl) : 0;
}

int qxMediaVideoDecoderInit(const char* name, int* id) {
  if (g_decoderOpen) return 1;
  int found = Lookup(name);
  if (!found || !id) return 0;
  if (found != kH263Id || !qxH263DecOpen()) return 0;
  *id = found;
  g_decoderOpen = 1;
  return 1;
}

void qxMediaVideoDecoderExit(int* id) {
  if (!g_decoderOpen) return;
  if (id && *id == kH263Id) qxH263DecClose();
  g_decoderOpen = 0;
  if (id) *id = 0;
}

int qxMediaVideoPutPacket(int id, uint8_t* payload, int len) {
  if (id != kH263Id || !g_decoderOpen) return 0;
  return qxH263Depacketize(payload, len);
}

int qxMediaVideoDecodeFrame(int id, uint8_t* buffer, int* width) {
  if (id != kH263Id || !g_decoderOpen) return 0;
  return qxH263DecodeFrame(buffer, width);
}
