// An in-process stand-in for the HP camera library (hpcamapi.dll), registered under a
// library name so that loading that name gives it. It offers preview modes, capability
// bits and zoom steps as a test sets them, delivers a solid frame in each mode, and
// records what the driver asked of it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct HpCamFake {
  uint32_t support = 0x1 | 0x10 | 0x80 | 0x100;  // zoom, white balance, metering, exposure
  std::vector<std::array<uint32_t, 3>> modes = {{160, 120, 0x200002}, {176, 144, 0x200200}};
  uint32_t zoomSteps = 4;
  bool cameraAnswers = true;  // hpCamOpen gives a camera and hpCamGetSupport answers 0
  uint16_t rgb565 = 0xF800;   // colour of the mode-0 frames
  uint8_t luma = 100;         // luma of the mode-1 frames
  // Called on the caller's thread at each open and each frame (set while no camera thread
  // runs), so a test can act inside the thread that uses the camera.
  void (*onCall)() = nullptr;
  // What the driver did.
  int exposure = 999, zoom = -1, metering = -1, whiteBalance = -1, previewMode = -1;
  int previewStarts = 0, previewStops = 0, opens = 0, closes = 0, versionAsks = 0;
  // The further functions (getters, setters, picture getters, hpCamSetWindowSize): each
  // call as "name(arguments)" in order, with a camera other than the one opened marked
  // "name(wrong camera)"; what a getter reads (and a memory getter's size) by name; what
  // they all answer (0 success).
  std::vector<std::string> calls;
  std::map<std::string, uint32_t> values;
  int result = 0;
};

HpCamFake& HpCamFakeState();
// Registers the stand-in as `name`; without `optional` only the required functions and
// the frame getters are exported (no capability group is complete).
// `without` names functions left out of the export table.
void HpCamFakeRegister(const char* name, bool optional = true, const std::vector<std::string>& without = {});
void HpCamFakeUnregister(const char* name);
