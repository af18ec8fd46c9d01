// Device profile from the profile file and the environment.
#include "os/kernel/device.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "os/kernel/paths.h"
#include "os/kernel/text.h"

namespace os {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hexadecimal digits (dashes allowed between them) into 16 bytes.
bool ParseId(const std::string& text, uint8_t out[16]) {
  uint8_t id[16] = {};
  size_t n = 0;
  int hi = -1;
  for (char c : text) {
    if (c == '-') continue;
    const int v = HexDigit(c);
    if (v < 0 || n >= 16) return false;
    if (hi < 0) {
      hi = v;
    } else {
      id[n++] = static_cast<uint8_t>(hi << 4 | v);
      hi = -1;
    }
  }
  if (n != 16 || hi >= 0) return false;
  std::memcpy(out, id, 16);
  return true;
}

void ParseVersion(const std::string& text, DeviceProfile* p) {
  unsigned major = 0, minor = 0, build = 0;
  const int got = std::sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &build);
  if (got >= 2) {
    p->os_major = major;
    p->os_minor = minor;
    p->os_build = got == 3 ? build : 0;
  }
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

void Apply(DeviceProfile* p, const std::string& key, const std::string& value) {
  if (key == "oem") p->oem_info = Widen(value);
  else if (key == "platform_name") p->platform_name = Widen(value);
  else if (key == "platform_type") p->platform_type = Widen(value);
  else if (key == "os_version") ParseVersion(value, p);
  else if (key == "processor_core") p->processor_core = Widen(value);
  else if (key == "processor_name") p->processor_name = Widen(value);
  else if (key == "device_id") ParseId(value, p->device_id);
  else if (key == "hal") p->hal = value != "0";
  else if (key == "camera") p->camera = value.substr(0, 255);
}

void DefaultId(uint8_t out[16]) {
  std::ifstream in("/etc/machine-id");
  std::string line;
  if (in && std::getline(in, line) && ParseId(Trim(line), out)) return;
  static const uint8_t fallback[16] = {0x44, 0x55, 0x56, 0x52, 0x41, 0x00, 0x00, 0x01,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  std::memcpy(out, fallback, 16);
}

}  // namespace

DeviceProfile GetDeviceProfile() {
  DeviceProfile p;
  p.oem_info = u"Duvra Linux Handheld";
  p.platform_name = u"Duvra";
  p.platform_type = u"PocketPC";
  p.os_major = 5;
  p.os_minor = 2;
  p.os_build = 1235;
  p.processor_core = u"ARM920T";
  p.processor_name = u"PXA270";
  DefaultId(p.device_id);

  std::ifstream in(DeviceRoot() + "/device.conf");
  std::string line;
  int lines = 0;
  while (in && std::getline(in, line) && ++lines <= 1000) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    Apply(&p, Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
  }
  static const struct {
    const char* env;
    const char* key;
  } kEnv[] = {{"DUVRA_DEVICE_OEM", "oem"},
              {"DUVRA_DEVICE_PLATFORM_NAME", "platform_name"},
              {"DUVRA_DEVICE_PLATFORM_TYPE", "platform_type"},
              {"DUVRA_DEVICE_OS_VERSION", "os_version"},
              {"DUVRA_DEVICE_PROCESSOR_CORE", "processor_core"},
              {"DUVRA_DEVICE_PROCESSOR_NAME", "processor_name"},
              {"DUVRA_DEVICE_ID", "device_id"},
              {"DUVRA_DEVICE_HAL", "hal"},
              {"DUVRA_DEVICE_CAMERA", "camera"}};
  for (const auto& e : kEnv) {
    if (const char* v = std::getenv(e.env)) Apply(&p, e.key, v);
  }
  return p;
}

bool GetOemInfo(char16_t* out, size_t capacity) {
  if (!out || capacity == 0) return false;
  WStrCopy(out, capacity, GetDeviceProfile().oem_info);
  return true;
}

bool GetPlatformType(char16_t* out, size_t capacity) {
  if (!out || capacity == 0) return false;
  WStrCopy(out, capacity, GetDeviceProfile().platform_type);
  return true;
}

OsVersionInfo GetOsVersion() {
  const DeviceProfile p = GetDeviceProfile();
  return {p.os_major, p.os_minor, p.os_build};
}

bool HalGetProcessorInfo(ProcessorInfo* out, size_t size) {
  if (!out || size < sizeof(ProcessorInfo)) return false;
  const DeviceProfile p = GetDeviceProfile();
  if (!p.hal) return false;
  ProcessorInfo info{};
  info.version = 1;
  WStrCopy(info.core, 40, p.processor_core);
  WStrCopy(info.name, 40, p.processor_name);
  WStrCopy(info.vendor, 100, u"Duvra");
  std::memcpy(out, &info, sizeof info);
  return true;
}

bool HalGetDeviceId(uint8_t* out, size_t size) {
  if (!out) return false;
  const DeviceProfile p = GetDeviceProfile();
  if (!p.hal) return false;
  std::memcpy(out, p.device_id, size < 16 ? size : 16);
  return true;
}

}  // namespace os
