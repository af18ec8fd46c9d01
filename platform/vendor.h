// Handheld vendors' libraries, bound at run time by file and function name: the audio
// extension of Symbol and Motorola handhelds ("audexapi.dll") and the Spectrum24 WLAN
// driver extension ("MUDLL.DLL", else "s24mudll.dll"). Every wrapper does nothing and
// returns 0 while its library is not bound. Calls come from one thread at a time (the
// media engine's start and stop, the network information).
#pragma once

#include <cstdint>

// The functions as the libraries export them. Results 0 mean success.
using AudioExOpenFn = uint32_t (*)();
using AudioExCloseFn = uint32_t (*)();
using AudioExGainFn = uint32_t (*)(void* gain_record);  // the 24-byte gain record
using AudioExEchoFn = uint32_t (*)();
using AudioExOutputFn = uint32_t (*)(uint32_t device);
using AudioExSetContextFn = uint32_t (*)(const char16_t* context);
using AudioExSelectEchoFn = uint32_t (*)(uint32_t method);
// Spectrum24: S24DriverInit gives non-zero for success; S24DriverExtension reports the
// request's outcome in *status (0 success).
using S24InitFn = uint32_t (*)();
using S24ExtensionFn = uint32_t (*)(const uint8_t* adapter, uint32_t request, uint32_t, uint32_t,
                                    uint32_t five, uint32_t, uint32_t, void* out, uint32_t out_size,
                                    uint32_t* returned, uint32_t* status);

// The gain record exchanged with AUDIOEX_GetGain and AUDIOEX_SetGain.
struct AudioExGainRecord {
  uint32_t allocated;  // 24
  uint32_t used;       // 0 on input
  uint16_t reserved8;
  uint8_t gain_a;      // offset 10
  uint8_t reserved11;
  uint32_t gain_b;     // offset 12
  uint32_t reserved16;
  uint32_t field20;    // cleared before a write
};
static_assert(sizeof(AudioExGainRecord) == 24);

int qxAudioExOpen();
void qxAudioExClose();
// Reads the gains; with `write` puts gain A (low 8 bits) and gain B and writes them.
// The outputs change only when every request succeeded; 1 then, else 0.
int qxAudioExGain(uint32_t* gain_a, uint32_t* gain_b, int write);
void qxAudioExEchoCancel(int on);
void qxAudioExOutputSet(int flag);
void qxAudioExContextSet(int voice);

int qxS24Open();
// 0 with the signal (100 minus the driver's value), or 0x80004005 with a signal of 0.
uint32_t qxS24SignalGet(int* signal);
int qxS24Close();
// The adapter's address as read by qxS24Open ("%02X:%02X:..."), empty when not open.
const char* qxS24MacText();

inline constexpr uint32_t QX_E_FAIL = 0x80004005u;
