// What the HTC camera library (HTCCamera.dll, HTCCamera1.dll) is handed by camera kind 15:
// the start record of Camera_Begin and the frame callback it calls with each packed
// 4:2:2 picture (bytes U Y V Y). The callback runs on the library's own thread.
#pragma once

#include <cstdint>

using HtcFrameCallback = void (*)(const uint8_t* picture, int unused1, int unused2);

struct HtcStartRecord {
  uint8_t format = 2;  // packed U Y V Y
  int32_t width = 0;
  int32_t height = 0;
  int32_t zero1 = 0;
  int32_t zero2 = 0;
  int32_t right = 0;   // width - 1
  int32_t bottom = 0;  // height - 1
  uint8_t flag = 0;
  int32_t reserved[4] = {};
  uint16_t word = 0;
  uint8_t byte = 0;
  HtcFrameCallback callback = nullptr;
  uint8_t mode = 2;
  int32_t tail[4] = {};
};
