#include "tests/support/libfake/lib_binding_fake.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "media/lib_binding.h"

namespace libfake {
namespace {

std::mutex g_mutex;
std::vector<Call> g_calls;
bool g_loaded = true;
double g_phase_low = 0, g_phase_high = 0;

bool record(const char* name, std::vector<int> args) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_loaded) return false;
  g_calls.push_back(Call{name, std::move(args)});
  return true;
}

// Row and column frequencies of keypad codes 1-12 (1-9, * 10, 0 11, # 12).
bool tone_of(int code, double* low, double* high) {
  static const double rows[4] = {697, 770, 852, 941};
  static const double cols[3] = {1209, 1336, 1477};
  if (code < 1 || code > 12) return false;
  *low = rows[(code - 1) / 3];
  *high = cols[(code - 1) % 3];
  return true;
}

}  // namespace

void reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.clear();
  g_loaded = true;
  g_phase_low = g_phase_high = 0;
}

std::vector<Call> calls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_calls;
}

int count(const std::string& name) {
  int n = 0;
  for (const Call& c : calls()) n += c.name == name;
  return n;
}

void set_loaded(bool loaded) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_loaded = loaded;
}

}  // namespace libfake

using libfake::record;

int qxLibLoadAll() { return 1; }
int qxLibUnloadAll() { return 1; }
int qxLibVariant() { return QX_LIB_VARIANT_WX; }
int qxLibLoaded() { return 1; }

int qxCallLibiG723init() { return record("G723init", {}) ? 0 : 0; }
int qxCallLibiG723encode(const int16_t*, uint8_t* out, int rateSel, int vadOff, int) {
  if (!record("G723encode", {rateSel, vadOff})) return 0;
  std::memset(out, 0, rateSel ? 20 : 24);
  out[0] = rateSel ? 1 : 0;
  return 0;
}
int qxCallLibiG723decode(const uint8_t* frame, int16_t* pcm, int rate) {
  if (!record("G723decode", {frame[0], rate})) return 0;
  for (int i = 0; i < 240; ++i) pcm[i] = static_cast<int16_t>(frame[0]);
  return 0;
}
int qxCallLibGSMAMRinit(int dtx, int vad) { return record("AMRinit", {dtx, vad}) ? 0 : 0; }
int qxCallLibGSMAMRencEncode(const int16_t*, uint8_t* out, int mode, int* dtx, int vad) {
  if (!record("AMRencode", {mode, *dtx, vad})) return 0;
  static const int bytes[8] = {12, 13, 15, 17, 19, 20, 26, 31};
  if (mode >= 0 && mode < 8) std::memset(out, 0xA5, static_cast<size_t>(bytes[mode]));
  *dtx = mode;
  return 0;
}
int qxCallLibGSMAMRdecDecode(const uint8_t*, int16_t* pcm, int* mode, int frameType) {
  if (!record("AMRdecode", {frameType})) return 0;
  std::memset(pcm, 0, 320);
  *mode = frameType;
  return 0;
}
int qxCallLibG729Ainit() { return record("G729init", {}) ? 0 : 0; }
int qxCallLibG729Aexit() { return record("G729exit", {}) ? 0 : 0; }
int qxCallLibG729AencEncode(const int16_t*, uint8_t* out) {
  if (!record("G729encode", {})) return 0;
  std::memset(out, 0x5A, 10);
  return 1;
}
int qxCallLibG729AdecDecode(const uint8_t* frame, int16_t* pcm) {
  if (!record("G729decode", {frame[0]})) return 0;
  std::memset(pcm, 0, 160);
  return 0;
}

int qxCallGenerateDTMF(int16_t* out, int code, int samples) {
  double low = 0, high = 0;
  if (!libfake::tone_of(code, &low, &high)) return 0;
  if (!record("GenerateDTMF", {code, samples})) return 0;
  std::lock_guard<std::mutex> lock(libfake::g_mutex);
  for (int i = 0; i < samples; ++i) {
    out[i] = static_cast<int16_t>(std::lround(6000 * std::sin(libfake::g_phase_low) + 6000 * std::sin(libfake::g_phase_high)));
    libfake::g_phase_low += 2 * 3.14159265358979323846 * low / 8000;
    libfake::g_phase_high += 2 * 3.14159265358979323846 * high / 8000;
  }
  return 0;
}
int qxCallAECinit(int block, int rate, int delay, int buffers) {
  return record("AECinit", {block, rate, delay, buffers}) ? 0 : 0;
}
int qxCallAECexit() { return record("AECexit", {}) ? 0 : 0; }
int qxCallAECoperate(int16_t*, int count) { return record("AECoperate", {count}) ? 1 : 0; }
int qxCallAECsaveRefBuf(const int16_t*, int count) { return record("AECsaveRefBuf", {count}) ? 1 : 0; }
int qxCallNCinit(int rate) { return record("NCinit", {rate}) ? 0 : 0; }
int qxCallNCexit() { return record("NCexit", {}) ? 0 : 0; }
int qxCallNCoperate(int16_t*, int count) { return record("NCoperate", {count}) ? 1 : 0; }
