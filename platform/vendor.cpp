// Bindings of the vendors' audio-extension and WLAN libraries.
#include "platform/vendor.h"
#include "platform/vibrate.h"

#include <cstdio>
#include <cstring>

#include "os/kernel/core.h"
#include "os/kernel/library.h"

namespace {

// Every wrapper tests `module` before it calls through a pointer here. qxAudioExOpen sets it only
// after the library's own open succeeded, so a non-null `module` means bound and opened.
struct AudioEx {
  os::HMODULE module = nullptr;
  void* open = nullptr;
  void* close = nullptr;
  void* get_gain = nullptr;
  void* set_gain = nullptr;
  void* start_echo = nullptr;
  void* stop_echo = nullptr;
  void* set_output = nullptr;
};
AudioEx g_audio;

// Each row pairs an export name with the address of the g_audio field that receives it, so one
// bind call fills the struct and the same table serves the unbind.
const os::ProcBinding kAudioProcs[] = {
    {"AUDIOEX_Open", &g_audio.open},
    {"AUDIOEX_Close", &g_audio.close},
    {"AUDIOEX_GetGain", &g_audio.get_gain},
    {"AUDIOEX_SetGain", &g_audio.set_gain},
    {"AUDIOEX_StartEchoCancellation", &g_audio.start_echo},
    {"AUDIOEX_StopEchoCancellation", &g_audio.stop_echo},
    {"AUDIOEX_SetOutputDevice", &g_audio.set_output},
};
constexpr size_t kAudioCount = sizeof kAudioProcs / sizeof kAudioProcs[0];

template <typename Fn>
Fn As(void* p) {
  return reinterpret_cast<Fn>(p);
}

}  // namespace

// Opens are not counted: a repeated call returns 1 at once, and a single successful close undoes
// them all.
int qxAudioExOpen() {
  if (g_audio.module) return 1;
  os::HMODULE module = os::LoadAndBind("audexapi.dll", kAudioProcs, kAudioCount);
  if (!module) return 0;
  if (As<AudioExOpenFn>(g_audio.open)() != 0) {
    os::UnbindAndFree(module, kAudioProcs, kAudioCount);
    return 0;
  }
  g_audio.module = module;
  return 1;
}

// When the library refuses to close, `module` stays set, so the other wrappers keep working and a
// later call can try again.
void qxAudioExClose() {
  if (!g_audio.module) return;
  if (As<AudioExCloseFn>(g_audio.close)() != 0) return;  // stays bound
  os::UnbindAndFree(g_audio.module, kAudioProcs, kAudioCount);
  g_audio.module = nullptr;
}

int qxAudioExGain(uint32_t* gain_a, uint32_t* gain_b, int write) {
  if (!g_audio.module || !gain_a || !gain_b) return 0;
  AudioExGainRecord record{};
  record.allocated = sizeof record;
  record.used = 0;
  // The read comes first even for a write, so the fields not set below go back to the library as
  // it reported them.
  if (As<AudioExGainFn>(g_audio.get_gain)(&record) != 0) return 0;
  if (write) {
    // Only the low byte fits the record: 0x1FF is written as 0xFF.
    record.gain_a = static_cast<uint8_t>(*gain_a & 0xFF);
    record.gain_b = *gain_b;
    record.field20 = 0;
    return As<AudioExGainFn>(g_audio.set_gain)(&record) == 0 ? 1 : 0;
  }
  *gain_a = record.gain_a;
  *gain_b = record.gain_b;
  return 1;
}

void qxAudioExEchoCancel(int on) {
  if (!g_audio.module) return;
  As<AudioExEchoFn>(on ? g_audio.start_echo : g_audio.stop_echo)();
}

void qxAudioExOutputSet(int flag) {
  if (!g_audio.module) return;
  As<AudioExOutputFn>(g_audio.set_output)(flag ? 1 : 8);
}

// These four exports are looked up on each call instead of through the bind table. Unless all four
// exist neither setting changes, so context and echo method are switched together; the two getters
// are only tested for presence.
void qxAudioExContextSet(int voice) {
  if (!g_audio.module) return;
  void* get_context = os::GetProcAddress(g_audio.module, "AUDIOEX_GetRegistryContext");
  void* set_context = os::GetProcAddress(g_audio.module, "AUDIOEX_SetRegistryContext");
  void* get_method = os::GetProcAddress(g_audio.module, "AUDIOEX_GetEchoCancellationMethod");
  void* select_method = os::GetProcAddress(g_audio.module, "AUDIOEX_SelectEchoCancellationMethod");
  if (!get_context || !set_context || !get_method || !select_method) return;
  As<AudioExSetContextFn>(set_context)(voice ? u"\\VOIP" : u"\\Default");
  As<AudioExSelectEchoFn>(select_method)(voice ? 4 : 0);
}

namespace {

constexpr uint32_t kRequestMac = 10;
constexpr uint32_t kRequestStatus = 20;
constexpr uint32_t kRequestSignal = 67;
constexpr uint32_t kNotAssociated = 0x40;

struct S24 {
  os::HMODULE module = nullptr;
  void* extension = nullptr;
  void* init = nullptr;
  uint8_t mac[6] = {};
  char mac_text[18] = {};
};
S24 g_s24;

// The bind and unbind calls pass this table's length as a literal 2, which must change with the
// rows.
const os::ProcBinding kS24Procs[] = {{"S24DriverExtension", &g_s24.extension},
                                     {"S24DriverInit", &g_s24.init}};

// One driver request; true when it reported success and filled `size` bytes.
bool Request(uint32_t code, const uint8_t* adapter, void* out, uint32_t size) {
  uint32_t returned = 0;
  // Starts as a failure, so a call that leaves the status unwritten is not taken for success.
  uint32_t status = 1;
  As<S24ExtensionFn>(g_s24.extension)(adapter, code, 0, 0, 5, 0, 0, out, size, &returned, &status);
  if (status != 0) {
    os::Sleep(2);  // the driver asks for a pause after a failed request
    return false;
  }
  return true;
}

}  // namespace

int qxS24Open() {
  if (g_s24.module) return 1;
  os::HMODULE module = os::LoadAndBind("MUDLL.DLL", kS24Procs, 2);
  if (!module) module = os::LoadAndBind("s24mudll.dll", kS24Procs, 2);
  if (!module) return 0;
  uint8_t mac[6] = {};
  // The adapter is null here because its address is what this request fetches; later requests pass
  // the stored address.
  if (As<S24InitFn>(g_s24.init)() == 0 || !Request(kRequestMac, nullptr, mac, sizeof mac)) {
    os::UnbindAndFree(module, kS24Procs, 2);
    return 0;
  }
  g_s24.module = module;
  std::memcpy(g_s24.mac, mac, sizeof mac);
  std::snprintf(g_s24.mac_text, sizeof g_s24.mac_text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0],
                mac[1], mac[2], mac[3], mac[4], mac[5]);
  return 1;
}

// The signal is cleared first, so every failing path leaves 0 in it.
uint32_t qxS24SignalGet(int* signal) {
  if (signal) *signal = 0;
  if (!g_s24.module) return QX_E_FAIL;
  uint16_t status = 0;
  if (!Request(kRequestStatus, g_s24.mac, &status, sizeof status)) return QX_E_FAIL;
  // Tests one bit, whatever the others hold: a status of 0x41 fails, 0x01 goes on.
  if (status & kNotAssociated) return QX_E_FAIL;
  uint8_t record[8] = {};
  if (!Request(kRequestSignal, g_s24.mac, record, sizeof record)) return QX_E_FAIL;
  uint16_t value;
  std::memcpy(&value, record, sizeof value);
  // The value is the first two bytes of the record; 35 from the driver gives 65.
  if (signal) *signal = 100 - value;
  return 0;
}

int qxS24Close() {
  if (g_s24.module) {
    os::UnbindAndFree(g_s24.module, kS24Procs, 2);
    g_s24.module = nullptr;
    std::memset(g_s24.mac, 0, sizeof g_s24.mac);
    g_s24.mac_text[0] = 0;
  }
  // Runs even when the WLAN library was never opened, so this call also releases the notification
  // library bound by qxVibratorSet.
  qxVibratorUnload();
  return 1;
}

// The pointer is to a static buffer that qxS24Open and qxS24Close rewrite, so a caller that needs
// the text beyond them must copy it.
const char* qxS24MacText() { return g_s24.mac_text; }
