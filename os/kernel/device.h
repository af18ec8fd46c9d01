// The device profile: what the handheld's system reports about itself.
//
// Read from "device.conf" in the device root (lines "key=value": oem, platform_name,
// platform_type, os_version as major.minor[.build], processor_core, processor_name,
// device_id as 32 hexadecimal digits, hal as 0 or 1, camera) and then from the environment
// variables DUVRA_DEVICE_OEM, DUVRA_DEVICE_PLATFORM_NAME, DUVRA_DEVICE_PLATFORM_TYPE,
// DUVRA_DEVICE_OS_VERSION, DUVRA_DEVICE_PROCESSOR_CORE, DUVRA_DEVICE_PROCESSOR_NAME,
// DUVRA_DEVICE_ID, DUVRA_DEVICE_HAL and DUVRA_DEVICE_CAMERA, which override the file. Without either, the
// profile describes a Pocket PC of OS 5.2 whose OEM text names no known model and whose
// processor is a PXA270, with a device id taken from the machine id.
// Read afresh on every call, so tests may change it between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/kernel/core.h"

namespace os {

struct DeviceProfile {
  std::u16string oem_info;
  std::u16string platform_name;  // seeded into HKEY_LOCAL_MACHINE "Platform" "Name"
  std::u16string platform_type;  // "PocketPC" or "Smartphone"
  DWORD os_major = 5;
  DWORD os_minor = 2;
  DWORD os_build = 0;
  std::u16string processor_core;
  std::u16string processor_name;
  uint8_t device_id[16] = {};
  bool hal = true;  // false: the HAL's requests fail
  // The camera behind "CAM1:": "" a V4L2 camera when one is present, "synthetic" a moving
  // test picture, "none" no camera, or a V4L2 device path.
  std::string camera;
};

DeviceProfile GetDeviceProfile();

// The system-parameter text queries: copy at most capacity characters (terminator
// included) and report success; an empty profile text is still a success.
bool GetOemInfo(char16_t* out, size_t capacity);
bool GetPlatformType(char16_t* out, size_t capacity);

struct OsVersionInfo {
  DWORD major;
  DWORD minor;
  DWORD build;
};
OsVersionInfo GetOsVersion();

// The HAL's processor-information record, laid out as the handheld's kernel fills it
// (576 bytes with its padding).
struct ProcessorInfo {
  uint16_t version;
  char16_t core[40];
  uint16_t core_revision;
  char16_t name[40];
  uint16_t revision;
  char16_t catalog_number[100];
  char16_t vendor[100];
  uint32_t instruction_set;
  uint32_t clock_speed;
};

// Fills the record when the HAL answers; false (record untouched) when it does not or
// when `size` is smaller than the record.
bool HalGetProcessorInfo(ProcessorInfo* out, size_t size = sizeof(ProcessorInfo));
// Writes the device id, at most `size` bytes of it; false when the HAL does not answer.
bool HalGetDeviceId(uint8_t* out, size_t size);

}  // namespace os
