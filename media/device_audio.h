// Handheld-specific audio: the vendors' audio libraries bound by name while communication
// runs, each known model switched into its call setting when a call's audio is prepared and
// back when the call ends, the model-specific volume controls, and the LXE record input.
//
// Threads: init and exit run on the start-up worker and the user-interface thread, the mode
// switch on the thread that starts or ends a call, the volume functions on the user-interface
// thread; none runs at the same time as another, so the bindings and saved words are plain
// process-wide state. The vendor libraries are not on this machine: loading finds nothing and
// each function takes its "not present" path; tests bind fakes by name.
#pragma once

#include <cstdint>

#include "platform/device_model.h"

// At communication start: binds what the model needs. 1 ready; 0 when an HP iPAQ lacks a
// complete "iPAQUtil.dll" or a Toshiba model (outside Pocket PC 3.x) lacks its library.
int qxDevAudioInit();
// At communication stop: unloads what init loaded.
void qxDevAudioExit();
// restore 0 at call start (the settings found are saved, the call setting written), 1 at call
// end (the saved settings written back). A second start before the end keeps the settings
// found before the first; an end without a start writes nothing. saved: the caller's word
// for the automatic-gain state. audioMode: the call's audio-mode value (0 at call end).
// loud: 0 from both callers.
void qxDevAudioModeSet(int restore, int* saved, int audioMode, int loud);
// The call setting of the given model, as qxDevAudioModeSet applies it to the model it
// reads (without the keeping of the first start's settings). Also holds the branch of model
// 190, which the model table never yields: codec registers 32, 14 and 28 saved and cleared
// at call start and written back at its end.
void qxDevAudioModelSwitch(DeviceModel model, int restore, int* saved, int audioMode, int loud);

// Model 135: the wave driver's attenuation (0-31, 0 loudest) as a volume in 0..range. With
// set, *volume is written as an attenuation and *volume becomes that attenuation; else
// *volume becomes the volume read. 0 when the driver is not there or range is 0.
int qxWavDrvVolume(int* volume, unsigned range, int set);
// Model 120: output volume of the speaker (speaker 1) or the earpiece through the codec's
// registers, as qxWavDrvVolume with 63 steps. 0 when a register message fails.
int qxI730OutVolume(int* volume, unsigned range, int speaker, int set);
// Model 120: the phone path's volume (phone 1 while a cellular call runs). 0 on a failure.
int qxI730PhoneVolume(int* volume, unsigned range, int phone, int set);
// Model 36 before dialling: asks the radio path (the results are not used).
void qxDevAudioRadioPathCheck();
// First run: the model's default settings in the registry (settingsBase as the program's
// settings key, ending with a backslash).
void qxDevModelDefaultsWrite(const char16_t* settingsBase);

// LXE models: the record input set to 1 while loaded, put back at unload. 1 loaded.
int qxLxeLoad();
void qxLxeUnload();
// The device UUID without its "-" characters into out (at least 65 units); the end of the
// text, or null when the library is not loaded.
char16_t* qxLxeDeviceUuidGet(char16_t* out);

// ---- Further routines of this module that no path of the phone calls ----

// Three hooks that give back their argument.
int qxDevAudioHookA(int value);
int qxDevAudioHookB(int value);
int qxDevAudioHookC(int value);
// Sends driver message 1058 or 1056 with `param2` to the wave driver "WAV1:" (opened for
// reading and writing); 1 when the driver took it, 0 for another message or no driver.
int qxWavDrvMessageSend(uint32_t message, uint32_t param2);
// Reads the codec registers 0, 2, ..., 46 (waveOutMessage 1035) and writes one line per
// register, "reg 0x%.2x value = 0x%.8x\r\n", to the file "\i730regs.log" (made anew). A
// register whose read fails is written as 0. 1 when the file was written.
int qxDevAudioRegisterDump();
// The model's microphone settings saved (restore 0) and written back (restore 1): gain level
// (iPAQ), volume and boost (Toshiba), gain and boost (LXE), gains A and B (audio extension).
// Kept apart from a call's saved settings. Nothing on other models or when the model's
// library is not bound; a write-back without a save writes nothing.
void qxDevMicSettings(int restore);
// LXE gain and boost through the library (by pointer, as it takes them); 1 when loaded.
int qxLxeGainGet(uint32_t* gain);
int qxLxeGainSet(uint32_t gain);
int qxLxeBoostGet(uint32_t* boost);
int qxLxeBoostSet(uint32_t boost);
// The Intermec mixer library "itc50.dll" with its nine functions, all required: 1 bound
// (or already), 0 when the library or a function is missing (nothing stays loaded).
int qxItcMixerLoad();
void qxItcMixerUnload();
int qxItcMixerLoaded();

// The host name model 135's first run writes as its first proxy and registrar.
inline constexpr const char16_t* kModel135DefaultServer = u"sip.example.net";
