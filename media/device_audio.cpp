// Handheld-specific audio: vendor bindings, the per-model call setting, volumes, LXE.
#include "media/device_audio.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "os/wave/audio.h"
#include "os/user/dialog.h"
#include "os/kernel/library.h"
#include "os/registry/registry.h"
#include "os/wave/wave_driver.h"
#include "platform/device_model.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/vendor.h"

namespace {

// Vendor functions take a pointer to the value for both get and set, except the two that
// take the value itself.
using WordFn = uint32_t (*)(uint32_t* value);
using ValueFn = uint32_t (*)(uint32_t value);
using UuidFn = int (*)(char* out);

constexpr const char16_t* kWaveDevice = u"WAV1:";

bool in(DeviceModel m, DeviceModel lo, DeviceModel hi) { return m >= lo && m <= hi; }
bool any_of(DeviceModel m, std::initializer_list<DeviceModel> set) {
  for (DeviceModel v : set)
    if (v == m) return true;
  return false;
}

// Calls a bound get or set through a pointer; nothing when the function is not bound.
void call(void* fn, uint32_t* value) {
  if (fn != nullptr) reinterpret_cast<WordFn>(fn)(value);
}
// The setters bound here expect an address, so the by-value parameter lends its own storage for
// the length of the call.
void put(void* fn, uint32_t value) { call(fn, &value); }

// Looks up every function of a binding in a loaded module; false when a required one (the
// first `required` entries) is missing.
bool bind_procs(os::HMODULE module, const os::ProcBinding* procs, size_t count, size_t required) {
  // The loop goes on after a miss, so all slots get written. On false some of them may already
  // point into the module, and the caller has to clear them before freeing it.
  bool complete = true;
  for (size_t i = 0; i < count; ++i) {
    *procs[i].slot = os::GetProcAddress(module, procs[i].name);
    if (*procs[i].slot == nullptr && i < required) complete = false;
  }
  return complete;
}
// Run before a half-bound module is freed, so that no slot keeps an address inside an unloaded
// library.
void clear_procs(const os::ProcBinding* procs, size_t count) {
  for (size_t i = 0; i < count; ++i) *procs[i].slot = nullptr;
}

// ---- HP iPAQ utility (A: models 30, 31; B: 32-37) ----
struct Ipaq {
  // Non-null only after a successful bind, so it also stands for "the four required functions are
  // present". With binding A the radio slots stay null.
  os::HMODULE module = nullptr;
  void* getAgc = nullptr;
  void* setAgc = nullptr;
  void* getGain = nullptr;
  void* setGain = nullptr;
  void* radioPathPresent = nullptr;  // B only, optional from here on
  void* getRadioPath = nullptr;
  void* setRadioPath = nullptr;
  void* setRadioMute = nullptr;
  void* setDefaultSpeaker = nullptr;
};
Ipaq g_ipaq;

// ---- Toshiba sound (81 soundapi, 82 wm9705, 83-85 externapi) ----
struct Toshiba {
  os::HMODULE module = nullptr;
  void* getAgc = nullptr;
  void* setAgc = nullptr;
  void* getMicVolume = nullptr;
  void* setMicVolume = nullptr;
  void* setMicBoost = nullptr;
  void* getMicBoost = nullptr;
  void* getMicMode = nullptr;  // optional
  void* setMicMode = nullptr;
};
Toshiba g_toshiba;

// ---- LXE ----
struct Lxe {
  os::HMODULE module = nullptr;
  void* uuid = nullptr;
  void* getRecordIn = nullptr;
  void* setRecordIn = nullptr;
  void* getGain = nullptr;
  void* setGain = nullptr;
  void* getBoost = nullptr;
  void* setBoost = nullptr;
};
Lxe g_lxe;

// Settings found at call start, written back at its end.
uint32_t g_savedA = 0;
// The saved words are shared by the model branches, and their meaning depends on the model: the
// microphone volume and boost for Toshiba, two mixer values for models 151 and 152. Start and end
// must therefore run for the same model.
uint32_t g_savedB = 0;
uint32_t g_savedMicMode = 0;
// Belongs to the library's lifetime and not to a call: qxLxeLoad fills it and qxLxeUnload writes
// it back.
uint32_t g_lxeRecordIn = 0;
// Model 190's three codec registers.
uint32_t g_saved190[3] = {};
// Between a call start and its end: the words above hold the settings to put back.
bool g_switched = false;

int ipaq_load(bool bindingB) {
  if (g_ipaq.module != nullptr) return 1;
  const os::ProcBinding procs[] = {
      {"iPAQGetAutoGainStatus", &g_ipaq.getAgc},
      {"iPAQSetAutoGainStatus", &g_ipaq.setAgc},
      {"iPAQGetMicrophoneGainLevel", &g_ipaq.getGain},
      {"iPAQSetMicrophoneGainLevel", &g_ipaq.setGain},
      {"iPAQAudioGetRadioPathPresent", &g_ipaq.radioPathPresent},
      {"iPAQAudioGetRadioPath", &g_ipaq.getRadioPath},
      {"iPAQAudioSetRadioPath", &g_ipaq.setRadioPath},
      {"iPAQAudioSetRadioMute", &g_ipaq.setRadioMute},
      {"iPAQAudioSetDefaultSpeakerOutput", &g_ipaq.setDefaultSpeaker},
  };
  // The order of the table matters. Binding A looks up the first four entries and B all nine, but
  // in both cases just the first four are required, so a library without the radio functions still
  // loads.
  const size_t count = bindingB ? 9 : 4;
  os::HMODULE module = os::LoadLibrary("iPAQUtil.dll");
  if (module == nullptr) return 0;
  if (!bind_procs(module, procs, count, 4)) {
    clear_procs(procs, count);
    os::FreeLibrary(module);
    return 0;
  }
  // Stored last, so a failed bind leaves the module null and a later load starts afresh.
  g_ipaq.module = module;
  return 1;
}

void ipaq_unload() {
  if (g_ipaq.module != nullptr) os::FreeLibrary(g_ipaq.module);
  // Resetting the whole struct also nulls the slots, which turns later call and put uses into
  // no-ops.
  g_ipaq = Ipaq{};
}

// The model's Toshiba library and the names of its automatic-gain functions.
struct ToshibaNames {
  const char* library;
  const char* getAgc;
  const char* setAgc;
};
// Models 81 and 82 share function names but not the library. Any other model gets the externapi
// set, so the caller must pass a model from 81 to 85.
ToshibaNames toshiba_names(DeviceModel m) {
  if (m == 81) return {"soundapi.dll", "WM9705GetAgcStatus", "WM9705SetAgcStatus"};
  if (m == 82) return {"wm9705.dll", "WM9705GetAgcStatus", "WM9705SetAgcStatus"};
  return {"externapi.dll", "NativeGetAgcStatus", "NativeSetAgcStatus"};
}

int toshiba_load(DeviceModel m) {
  if (g_toshiba.module != nullptr) return 1;
  const ToshibaNames names = toshiba_names(m);
  os::HMODULE module = os::LoadLibrary(names.library);
  if (module == nullptr) {
    // A library that does not load is reported on screen; a missing required function just returns
    // 0 below.
    os::MessageBox(nullptr, u"error loading toshiba sound dll", u"QX", os::MB_OK);
    return 0;
  }
  const os::ProcBinding procs[] = {
      {names.getAgc, &g_toshiba.getAgc},
      {names.setAgc, &g_toshiba.setAgc},
      {"NativeGetMicVolume", &g_toshiba.getMicVolume},
      {"NativeSetMicVolume", &g_toshiba.setMicVolume},
      {"NativeSetMicBoostStatus", &g_toshiba.setMicBoost},
      {"NativeGetMicBoostStatus", &g_toshiba.getMicBoost},
      {"NativeGetMicMode", &g_toshiba.getMicMode},
      {"NativeSetMicMode", &g_toshiba.setMicMode},
  };
  // The first six entries are required. The two microphone mode functions come last because they
  // may be absent, and then call and put skip them.
  if (!bind_procs(module, procs, 8, 6)) {
    clear_procs(procs, 8);
    os::FreeLibrary(module);
    return 0;
  }
  g_toshiba.module = module;
  return 1;
}

void toshiba_unload() {
  if (g_toshiba.module != nullptr) os::FreeLibrary(g_toshiba.module);
  g_toshiba = Toshiba{};
}

// ---- Codec registers and mixer values through the wave devices' driver messages ----
bool in_message(uint32_t message, uintptr_t p1, uintptr_t p2) {
  return os::waveInMessage(nullptr, message, p1, p2) == os::MMSYSERR_NOERROR;
}
bool out_message(uint32_t message, uintptr_t p1, uintptr_t p2) {
  return os::waveOutMessage(nullptr, message, p1, p2) == os::MMSYSERR_NOERROR;
}
// Reports no failure: if the driver writes nothing, the result is 0, the same as a register
// holding 0.
uint32_t in_read(uint32_t message, uint32_t id) {
  uint32_t v = 0;
  in_message(message, id, reinterpret_cast<uintptr_t>(&v));
  return v;
}

// ---- "WAV1:" control requests with 4-byte values ----
bool wav_write(os::DWORD code, uint32_t value, os::DWORD in_size = 4) {
  // The length can be given apart from the value because model 153 passes 0 while still handing
  // over the pointer.
  return os::WaveDriverControl(kWaveDevice, code, &value, in_size, nullptr, 0, nullptr);
}
uint32_t wav_read(os::DWORD code) {
  uint32_t value = 0;
  os::DWORD returned = 0;
  os::WaveDriverControl(kWaveDevice, code, nullptr, 0, &value, sizeof value, &returned);
  return value;
}
// A driver message through IOCTL_WAV_MESSAGE.
bool wav_message(uint32_t message, uintptr_t param2) {
  // param2 carries either an address the driver writes to (message 1038) or the value itself
  // (message 1037).
  os::WaveDriverMessage record{0, message, 0, 0, param2};
  return os::WaveDriverControl(kWaveDevice, os::IOCTL_WAV_MESSAGE, &record, sizeof record, nullptr, 0, nullptr);
}

// ---- The per-model switch ----
void audio_ex_mode(DeviceModel m, int restore, int audioMode, int loud) {
  // These two models are switched through the context call; the others handled here use echo
  // cancelling instead. The end must undo the same one.
  const bool mc55 = m == 58 || m == 59;
  if (restore == 0) {
    // The last argument selects reading (0) or writing (1). The pair must be read before the
    // call's own gain is written below, or the original would be lost.
    qxAudioExGain(&g_savedA, &g_savedB, 0);
    // Resulting pairs: 4,1 normally and 15,1 when loud; models 51 and 58 use 7,0 and 15,0.
    uint32_t a = 4, b = 1;
    if (loud) {
      a = 15;
      b = (m == 51 || m == 58) ? 0 : 1;
    } else if (m == 51 || m == 58) {
      a = 7;
      b = 0;
    }
    qxAudioExGain(&a, &b, 1);
    if (mc55) {
      qxAudioExContextSet(1);
      qxAudioExOutputSet(audioMode);
    } else {
      qxAudioExOutputSet(audioMode);
      qxAudioExEchoCancel(1);
    }
    return;
  }
  if (mc55) qxAudioExContextSet(0);
  else qxAudioExEchoCancel(0);
  qxAudioExOutputSet(0);
  // The gain function takes pointers, so it gets copies and the saved words cannot change through
  // the write.
  uint32_t a = g_savedA, b = g_savedB;
  qxAudioExGain(&a, &b, 1);
}

// The automatic gain status goes to the caller's `saved` and the gain level to g_savedA, so the
// end needs the same `saved` that the start filled.
void ipaq_mode(DeviceModel m, int restore, int* saved) {
  if (g_ipaq.module == nullptr) return;
  if (restore == 0) {
    uint32_t agc = 0;
    call(g_ipaq.getAgc, &agc);
    if (saved != nullptr) *saved = static_cast<int>(agc);
    call(g_ipaq.getGain, &g_savedA);
    // Automatic gain goes off first, then the fixed level is written: 3 on model 30, 0 on models
    // 31 to 37.
    put(g_ipaq.setAgc, 0);
    put(g_ipaq.setGain, m == 30 ? 3 : 0);
    return;
  }
  // Without `saved` the earlier status is unknown, and automatic gain stays off.
  put(g_ipaq.setAgc, saved != nullptr ? static_cast<uint32_t>(*saved) : 0);
  put(g_ipaq.setGain, g_savedA);
}

void toshiba_mode(DeviceModel m, int restore, int* saved) {
  if (g_toshiba.module == nullptr) return;
  const bool mode = m != 81 && m != 82;    // the models with a microphone mode
  const bool volume = m != 82;             // the models whose volume is set here
  if (restore == 0) {
    // Read before the mode is set to 2 further down; the end writes this value back.
    if (mode) call(g_toshiba.getMicMode, &g_savedMicMode);
    uint32_t agc = 0;
    call(g_toshiba.getAgc, &agc);
    if (volume) {
      call(g_toshiba.getMicVolume, &g_savedA);
      call(g_toshiba.getMicBoost, &g_savedB);
    }
    if (mode) put(g_toshiba.setMicMode, 2);
    if (saved != nullptr) *saved = static_cast<int>(agc);
    put(g_toshiba.setAgc, 0);
    if (volume) put(g_toshiba.setMicVolume, 3);  // automatic gain is off now
    return;
  }
  // A null `saved` counts as automatic gain off, so the saved volume is then written back.
  const uint32_t agc = saved != nullptr ? static_cast<uint32_t>(*saved) : 0;
  put(g_toshiba.setAgc, agc);
  // The saved volume returns only if automatic gain was off at call start. With a status of 1, for
  // example, setAgc has just turned it on again and the volume is left alone.
  if (volume && agc == 0) put(g_toshiba.setMicVolume, g_savedA);
  // The microphone mode found at call start goes back (the call left it at 2).
  if (mode) put(g_toshiba.setMicMode, g_savedMicMode);
}

// A codec register through waveInMessage: read with `read`, written with `write`.
void register_mode(int restore, uint32_t read, uint32_t write, uint32_t reg) {
  // Keeps the low four bits and clears the register for the call. At the end 257 (0x101) copies
  // the nibble into both bytes: a saved 5 is written as 0x0505.
  if (restore == 0) {
    g_savedA = in_read(read, reg) & 0xF;
    in_message(write, reg, 0);
  } else {
    in_message(write, reg, g_savedA * 257);
  }
}

// On model 151 the path is switched before the two values are read at the start, and switched back
// before they are written at the end, so both steps see the same path.
void mixer_mode(DeviceModel m, int restore, int audioMode) {
  constexpr uint32_t kPath = 265, kRead = 260, kWrite = 259;
  if (restore == 0) {
    if (m == 151) in_message(kPath, 6, audioMode != 0 ? 1 : 0);
    g_savedA = in_read(kRead, 9);
    g_savedB = in_read(kRead, 4);
    in_message(kWrite, 9, m == 151 ? 31 : 23);
    in_message(kWrite, 4, m == 151 ? 0 : 1);
    return;
  }
  if (m == 151) in_message(kPath, 6, 0);
  in_message(kWrite, 9, g_savedA);
  in_message(kWrite, 4, g_savedB);
}

// Turns a volume of 0 to range into an attenuation of steps down to 0, rounding down: 75 of 100
// with 31 steps is 25 * 31 / 100 = 7. The 64-bit arithmetic keeps the difference signed, so a
// volume above range clamps to 0 and a negative one to steps. The caller must rule out a range of
// 0.
uint32_t attenuation_of(unsigned range, int volume, uint32_t steps) {
  long long a = (static_cast<long long>(range) - volume) * steps / range;
  if (a < 0) a = 0;
  if (a > static_cast<long long>(steps)) a = steps;
  return static_cast<uint32_t>(a);
}

}  // namespace

int qxDevAudioInit() {
  const DeviceModel m = qxDevModelGet();
  // Models 30 and 31 take binding A, 32 to 37 binding B.
  if (in(m, 30, 37)) return ipaq_load(m >= 32);
  if (in(m, 50, 53) || any_of(m, {58, 59, 62})) {
    qxAudioExOpen();
    return 1;
  }
  // On Pocket PC 3 the library is not loaded and the result is 1; toshiba_mode then finds no
  // module and leaves the sound settings alone.
  if (in(m, 81, 85) && !qxOsIsPocketPC3()) return toshiba_load(m);
  if (m == 210 || in(m, 212, 214)) {
    qxLxeLoad();
    return 1;
  }
  return 1;
}

void qxDevAudioExit() {
  const DeviceModel m = qxDevModelGet();
  // Dropping the flag writes nothing back. A running call has to be ended first, while the vendor
  // functions are still bound; an end that comes after this returns without effect.
  g_switched = false;
  if (in(m, 30, 37)) ipaq_unload();
  else if (in(m, 50, 53) || any_of(m, {58, 59, 62})) qxAudioExClose();
  else if (in(m, 81, 85)) toshiba_unload();
  else if (m == 210 || in(m, 212, 214)) qxLxeUnload();
}

// `saved` holds the automatic gain status for the iPAQ and Toshiba models. A second start reads it
// before filling it again, so it must be the same storage as at the first start.
void qxDevAudioModeSet(int restore, int* saved, int audioMode, int loud) {
  const DeviceModel m = qxDevModelGet();
  // The settings found before the first call start are the ones to go back to: a second
  // start first puts them back (so it saves them again, not the call setting), and an end
  // without a start has nothing saved to write.
  if (restore == 0 && g_switched) qxDevAudioModelSwitch(m, 1, saved, 0, 0);
  if (restore != 0 && !g_switched) return;
  g_switched = restore == 0;
  qxDevAudioModelSwitch(m, restore, saved, audioMode, loud);
}

// Picks the branch for the model and keeps no track of starts and ends. Called directly with
// restore set and no earlier start, it would write back words that were never saved, which is why
// qxDevAudioModeSet guards it. A model in no branch is left as it is.
void qxDevAudioModelSwitch(DeviceModel m, int restore, int* saved, int audioMode, int loud) {
  if (m == 4) {
    // Model 4 has no end step: the two values written here stay after the call.
    if (restore == 0) {
      in_message(1002, 0, 0);
      in_message(1002, 1, 96);
    }
  } else if (in(m, 30, 37)) {
    ipaq_mode(m, restore, saved);
  } else if (in(m, 50, 53) || in(m, 56, 59) || m == 62) {
    audio_ex_mode(m, restore, audioMode, loud);
  } else if (in(m, 81, 85)) {
    toshiba_mode(m, restore, saved);
  } else if (m == 95) {
    // Same procedure as model 120, but with other message numbers and register 28.
    register_mode(restore, 1, 0, 28);
  } else if (m == 120) {
    register_mode(restore, 1035, 1034, 14);
  } else if (m == 151 || m == 152) {
    mixer_mode(m, restore, audioMode);
  } else if (m == 153) {
    // The value goes with an input length of 0, as the driver expects.
    wav_write(0x368007c, restore == 0 && audioMode != 0 ? 0 : 6, 0);
  } else if (m == 190) {
    // Three codec registers, each saved and cleared like model 120's register 14.
    constexpr uint32_t kRegs[] = {32, 14, 28};
    // kRegs and g_saved190 are paired by index, so a change to the list needs a matching array
    // size and loop bound.
    for (size_t i = 0; i < 3; ++i) {
      if (restore == 0) {
        g_saved190[i] = in_read(1035, kRegs[i]) & 0xF;
        in_message(1034, kRegs[i], 0);
      } else {
        in_message(1034, kRegs[i], g_saved190[i] * 257);
      }
    }
  } else if (m == 200) {
    // Reading and writing use different codes: what 0x40020 returned goes back through 0x40021,
    // and what 0x40014 returned goes back through 0x40018. Both are read before their own write.
    if (restore == 0) {
      g_savedB = wav_read(0x40020);
      wav_write(0x40021, 0);
      g_savedA = wav_read(0x40014);
      wav_write(0x40018, 2);
    } else {
      wav_write(0x40021, g_savedB);
      wav_write(0x40018, g_savedA);
    }
  }
}

// The driver counts attenuation from 0 (full volume) to 31. Reading converts it back: 7 with a
// range of 100 gives 100 - 700 / 31 = 78. After a set, *volume holds the attenuation and no longer
// the volume, so 75 of 100 comes back as 7.
int qxWavDrvVolume(int* volume, unsigned range, int set) {
  if (volume == nullptr || range == 0) return 0;  // a range of 0 would divide by zero
  uint32_t attenuation = 0;
  // Setting reads first as well, so a driver that does not answer this message fails before
  // anything is written.
  if (!wav_message(1038, reinterpret_cast<uintptr_t>(&attenuation))) return 0;
  // Without the limit a larger reading would push the result below 0.
  if (attenuation > 31) attenuation = 31;
  if (!set) {
    *volume = static_cast<int>(range - static_cast<uint64_t>(attenuation) * range / 31);
    return 1;
  }
  attenuation = attenuation_of(range, *volume, 31);
  if (!wav_message(1037, attenuation)) return 0;
  *volume = static_cast<int>(attenuation);
  return 1;
}

int qxI730OutVolume(int* volume, unsigned range, int speaker, int set) {
  if (volume == nullptr || range == 0) return 0;
  // The chosen output's register; the other of the two is turned down when setting.
  const uint32_t reg = speaker ? 4 : 2;
  uint32_t v = 0;
  if (!out_message(1035, reg, reinterpret_cast<uintptr_t>(&v))) return 0;
  if (!set) {
    *volume = static_cast<int>(range - static_cast<uint64_t>(v & 0x3F) * range / 63);
    return 1;
  }
  const uint32_t a = attenuation_of(range, *volume, 63);
  // The same six-bit attenuation goes into both bytes: volume 50 of 100 gives 31, written as
  // 0x1F1F. Reading looks at the low byte alone.
  if (!out_message(1034, reg, a | a << 8)) return 0;
  // 63 in both bytes is what volume 0 produces, so the other output is at its lowest. If this
  // write fails, the first register has already changed although the result is 0 and *volume is
  // untouched.
  if (!out_message(1034, speaker ? 2 : 4, 0x3F3F)) return 0;
  *volume = static_cast<int>(a);
  return 1;
}

// With `phone` set, registers 12 and 4 get the volume and register 2 goes to full attenuation;
// otherwise register 2 gets the volume and 12 goes to full attenuation. Reading uses 12 or 2 and
// changes nothing.
int qxI730PhoneVolume(int* volume, unsigned range, int phone, int set) {
  if (volume == nullptr || range == 0) return 0;
  const uint32_t reg = phone ? 12 : 2;
  uint32_t v = 0;
  if (!out_message(1035, reg, reinterpret_cast<uintptr_t>(&v))) return 0;
  if (!set) {
    *volume = static_cast<int>(range - static_cast<uint64_t>(v & 0x3F) * range / 63);
    return 1;
  }
  const uint32_t a = attenuation_of(range, *volume, 63);
  const uint32_t both = a | a << 8;
  // Reads the register, drops the top bit of its low 16 and writes the rest back unchanged. A
  // failed read stops before the write, so no made-up value reaches the register.
  auto clear_bit15 = [](uint32_t r) {
    uint32_t value = 0;
    return out_message(1035, r, reinterpret_cast<uintptr_t>(&value)) && out_message(1034, r, value & ~0x8000u);
  };
  // The writes stop at the first failure. Registers written up to then keep their new values,
  // while *volume still holds the caller's volume.
  if (!out_message(1034, reg, both)) return 0;
  if (!out_message(1034, phone ? 4 : 2, both)) return 0;
  if (!out_message(1034, phone ? 2 : 12, 0x3F3F)) return 0;
  if (!clear_bit15(6) || !clear_bit15(4)) return 0;
  if (!out_message(1034, 14, phone ? 0x2606 : 0x6606)) return 0;
  if (!out_message(1034, 26, phone ? 0x3707 : 0x7000)) return 0;
  *volume = static_cast<int>(a);
  return 1;
}

void qxDevAudioRadioPathCheck() {
  uint32_t present = 0;
  call(g_ipaq.radioPathPresent, &present);
  // These functions take the value itself, so they bypass call and need their own null test. With
  // binding A, or with no library loaded, nothing happens here.
  if (g_ipaq.getRadioPath != nullptr) {
    reinterpret_cast<ValueFn>(g_ipaq.getRadioPath)(4);
    reinterpret_cast<ValueFn>(g_ipaq.getRadioPath)(2);
  }
}

// Acts on models 4 and 135 alone and does not look at the present values before writing. Model 135
// also needs a settingsBase.
void qxDevModelDefaultsWrite(const char16_t* settingsBase) {
  const DeviceModel m = qxDevModelGet();
  if (m == 4) {
    qxRegSetDword(os::HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\", u"WaveDev", u"Priority256", 0);
  } else if (m == 135 && settingsBase != nullptr) {
    for (const char16_t* name : {u"SIPproxy1", u"SIPreg1"})
      qxRegSetString(os::HKEY_CURRENT_USER, settingsBase, u"Duvra", name, kModel135DefaultServer);
    for (const char16_t* name : {u"SIPproxy2", u"SIPreg2"})
      qxRegSetString(os::HKEY_CURRENT_USER, settingsBase, u"Duvra", name, u"192.168.0.1");
  }
}

int qxLxeLoad() {
  if (g_lxe.module != nullptr) return 1;
  const os::ProcBinding procs[] = {
      {"LXEInfoGetUUID", &g_lxe.uuid},       {"LXEAudioGetRecordIn", &g_lxe.getRecordIn},
      {"LXEAudioSetRecordIn", &g_lxe.setRecordIn}, {"LXEAudioGetGain", &g_lxe.getGain},
      {"LXEAudioSetGain", &g_lxe.setGain},   {"LXEAudioGetBoost", &g_lxe.getBoost},
      {"LXEAudioSetBoost", &g_lxe.setBoost},
  };
  // The calls through setRecordIn and uuid have no null test; they rely on a non-null module
  // meaning that all seven slots are bound.
  os::HMODULE module = os::LoadAndBind("lxeapi.dll", procs, 7);
  if (module == nullptr) return 0;
  g_lxe.module = module;
  // Must come before the switch to 1 on the next line, since qxLxeUnload writes this value back.
  call(g_lxe.getRecordIn, &g_lxeRecordIn);
  reinterpret_cast<ValueFn>(g_lxe.setRecordIn)(1);
  uint32_t check = 0;
  call(g_lxe.getRecordIn, &check);
  return 1;
}

void qxLxeUnload() {
  if (g_lxe.module == nullptr) return;
  // The setting has to go back before FreeLibrary, as the function lives in that library.
  reinterpret_cast<ValueFn>(g_lxe.setRecordIn)(g_lxeRecordIn);
  uint32_t check = 0;
  call(g_lxe.getRecordIn, &check);
  os::FreeLibrary(g_lxe.module);
  g_lxe = Lxe{};
}

// Copies the identifier without its dashes, so "12-ab" becomes "12ab", and returns a pointer to
// the terminating null, where a caller can go on appending. `out` needs room for up to 64 units
// including that null. Null comes back when the library is not loaded or `out` is null.
char16_t* qxLxeDeviceUuidGet(char16_t* out) {
  if (g_lxe.module == nullptr || out == nullptr) return nullptr;
  // Zeroed so that a library function that writes nothing yields an empty text.
  char uuid[64] = {};
  reinterpret_cast<UuidFn>(g_lxe.uuid)(uuid);
  uuid[sizeof uuid - 1] = '\0';  // whatever the library wrote, the text ends in the buffer
  char16_t* end = out;
  for (const char* p = uuid; *p != '\0'; ++p)
    if (*p != '-') *end++ = static_cast<char16_t>(static_cast<unsigned char>(*p));
  *end = u'\0';
  return end;
}

// ---- Further routines that no path of the phone calls ----

int qxDevAudioHookA(int value) { return value; }
int qxDevAudioHookB(int value) { return value; }
int qxDevAudioHookC(int value) { return value; }

int qxWavDrvMessageSend(uint32_t message, uint32_t param2) {
  // Other message numbers return 0 without reaching the driver.
  if (message != 1058 && message != 1056) return 0;
  return wav_message(message, param2) ? 1 : 0;
}

int qxDevAudioRegisterDump() {
  QxFileHandle file = nullptr;
  if (!qxFileOpen(&file, u"\\i730regs.log", 0, 0)) return 0;
  bool written = true;
  // Even register numbers from 0 to 46, which makes 24 lines.
  for (uint32_t reg = 0; reg <= 46; reg += 2) {
    uint32_t value = 0;
    // A register that cannot be read is logged as 0.
    if (!out_message(1035, reg, reinterpret_cast<uintptr_t>(&value))) value = 0;
    char line[48];
    const int n = std::snprintf(line, sizeof line, "reg 0x%.2x value = 0x%.8x\r\n", reg, value);
    // The write stands before the &&, so later lines are still attempted after a failed one while
    // `written` stays false.
    written = qxFileWrite(file, line, static_cast<uint32_t>(n)) && written;
  }
  qxFileClose(&file, 0);
  return written ? 1 : 0;
}

namespace {

// The microphone settings of qxDevMicSettings, apart from a call's.
uint32_t g_micA = 0;
uint32_t g_micB = 0;
// True from a completed save until the restore that uses it, so one save is written back once.
bool g_micSaved = false;

}  // namespace

// Saves or restores the microphone gain or volume, with the boost or second gain word where the
// branch has one. Unlike qxDevAudioModeSet, a second save simply replaces the first.
void qxDevMicSettings(int restore) {
  const DeviceModel m = qxDevModelGet();
  if (restore != 0 && !g_micSaved) return;
  if (in(m, 30, 37)) {
    if (g_ipaq.module == nullptr) return;
    if (restore == 0) call(g_ipaq.getGain, &g_micA);
    else put(g_ipaq.setGain, g_micA);
  } else if (in(m, 81, 85)) {
    if (g_toshiba.module == nullptr) return;
    if (restore == 0) {
      call(g_toshiba.getMicVolume, &g_micA);
      call(g_toshiba.getMicBoost, &g_micB);
    } else {
      put(g_toshiba.setMicVolume, g_micA);
      put(g_toshiba.setMicBoost, g_micB);
    }
  } else if (m == 210 || in(m, 212, 214)) {
    if (g_lxe.module == nullptr) return;
    if (restore == 0) {
      call(g_lxe.getGain, &g_micA);
      call(g_lxe.getBoost, &g_micB);
    } else {
      put(g_lxe.setGain, g_micA);
      put(g_lxe.setBoost, g_micB);
    }
  } else if (in(m, 50, 53) || in(m, 56, 59) || m == 62) {
    if (restore == 0) {
      // Returning early here, as with a module that is not loaded, leaves the flag as it was, so a
      // failed first read does not make a later restore write zeros.
      if (!qxAudioExGain(&g_micA, &g_micB, 0)) return;
    } else {
      uint32_t a = g_micA, b = g_micB;
      qxAudioExGain(&a, &b, 1);
    }
  } else {
    return;
  }
  // Reached only when a branch has done its work; a save sets the flag and a restore clears it.
  g_micSaved = restore == 0;
}

// The 1 means that the library is loaded; the vendor function's own result is dropped by call. The
// three functions below work the same way.
int qxLxeGainGet(uint32_t* gain) {
  if (g_lxe.module == nullptr || gain == nullptr) return 0;
  call(g_lxe.getGain, gain);
  return 1;
}
int qxLxeGainSet(uint32_t gain) {
  if (g_lxe.module == nullptr) return 0;
  put(g_lxe.setGain, gain);
  return 1;
}
int qxLxeBoostGet(uint32_t* boost) {
  if (g_lxe.module == nullptr || boost == nullptr) return 0;
  call(g_lxe.getBoost, boost);
  return 1;
}
int qxLxeBoostSet(uint32_t boost) {
  if (g_lxe.module == nullptr) return 0;
  put(g_lxe.setBoost, boost);
  return 1;
}

namespace {

struct ItcMixer {
  os::HMODULE module = nullptr;
  void* init = nullptr;
  void* getOutputGain = nullptr;
  void* setOutputGain = nullptr;
  void* getMicBoost = nullptr;
  void* setMicBoost = nullptr;
  void* getInputGain = nullptr;
  void* setInputGain = nullptr;
  void* getMute = nullptr;
  void* setMute = nullptr;
};
ItcMixer g_itc;

// Kept at file scope because loading and unloading must pass the same list: the slots filled by
// the one are those handed to the other.
const os::ProcBinding kItcProcs[] = {
    {"ITCMixerInit", &g_itc.init},
    {"ITCMixerGetOutputGain", &g_itc.getOutputGain},
    {"ITCMixerSetOutputGain", &g_itc.setOutputGain},
    {"ITCMixerGetMicBoost", &g_itc.getMicBoost},
    {"ITCMixerSetMicBoost", &g_itc.setMicBoost},
    {"ITCMixerGetInputGain", &g_itc.getInputGain},
    {"ITCMixerSetInputGain", &g_itc.setInputGain},
    {"ITCMixerGetMute", &g_itc.getMute},
    {"ITCMixerSetMute", &g_itc.setMute},
};

}  // namespace

int qxItcMixerLoad() {
  if (g_itc.module != nullptr) return 1;
  // A failed load leaves the module null, so the next call tries again.
  g_itc.module = os::LoadAndBind("itc50.dll", kItcProcs, std::size(kItcProcs));
  return g_itc.module != nullptr ? 1 : 0;
}

void qxItcMixerUnload() {
  if (g_itc.module == nullptr) return;
  os::UnbindAndFree(g_itc.module, kItcProcs, std::size(kItcProcs));
  // Cleared so that a second unload does nothing and a later load binds anew.
  g_itc.module = nullptr;
}

int qxItcMixerLoaded() { return g_itc.module != nullptr ? 1 : 0; }
