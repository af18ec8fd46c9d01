// Codec tables, codec information and the per-id wrappers of the audio codecs.
#include "media/codec_table.h"

#include <atomic>
#include <cstring>

#include "media/g711.h"
#include "media/g722.h"
#include "media/gsm610.h"
#include "media/lib_binding.h"

// Rows must stay in codec id order, because qxMediaCodecInfoGet picks a row by id - 1, while
// lookup searches by name. AMR and GSMW share payload type 97, so that number alone does not
// identify a codec.
const MediaCodecEntry qxMediaAudioCodecs[kMediaAudioCodecs] = {
    {"PCMU", 0, QX_CODEC_PCMU, 8000, 8000, 10},
    {"PCMA", 8, QX_CODEC_PCMA, 8000, 8000, 10},
    {"G722", 9, QX_CODEC_G722, 16000, 8000, 10},
    {"G729", 18, QX_CODEC_G729, 8000, 1000, 10},
    {"G723", 4, QX_CODEC_G723, 8000, 800, 30},
    {"GSM", 3, QX_CODEC_GSM, 8000, 1650, 20},
    {"AMR", 97, QX_CODEC_AMR, 8000, 700, 20},
    {"GSMW", 97, QX_CODEC_GSMW, 16000, 3300, 20},
};

const MediaCodecEntry qxMediaVideoCodecs[kMediaVideoCodecs] = {
    {"H261", 31, 1, 90000, 32000, 0},
    {"H263", 34, 2, 90000, 16000, 0},
    {"H264", 98, 3, 90000, 11500, 0},
    {"MP4V-ES", 98, 4, 90000, 16000, 0},
};

namespace {

// AMR speech bits per second of modes 0-7 (octet-aligned frames).
constexpr int kAmrRates[8] = {4800, 5200, 6000, 6800, 7600, 8000, 10400, 12400};

std::atomic<int> g_encoder_active{0};
std::atomic<int> g_decoder_active{0};
// This and the next two settings are written by qxMediaCodecInfoGet from info->mode and read by
// the frame wrappers. Encoder and decoder share them, so a change affects both directions from the
// next frame on.
std::atomic<int> g_gsm_pair{0};
std::atomic<int> g_g723_low_rate{0};
std::atomic<int> g_amr_mode{0};
std::atomic<int> g_g729_ready{0};

// --- wrappers, one set per id ---

int pcm_init() { return 1; }

// The frame is fixed at 80 samples, 10 ms at 8000 Hz, and gives one byte per sample. Both buffers
// must hold that many elements.
void pcmu_encode(const int16_t* pcm, uint8_t* out) {
  for (int i = 0; i < 80; ++i) out[i] = qxG711LinearToUlaw(pcm[i]);
}
void pcmu_decode(const uint8_t* in, int16_t* pcm) {
  for (int i = 0; i < 80; ++i) pcm[i] = static_cast<int16_t>(qxG711UlawToLinear(in[i]));
}
void pcma_encode(const int16_t* pcm, uint8_t* out) {
  for (int i = 0; i < 80; ++i) out[i] = qxG711LinearToAlaw(pcm[i]);
}
void pcma_decode(const uint8_t* in, int16_t* pcm) {
  for (int i = 0; i < 80; ++i) pcm[i] = static_cast<int16_t>(qxG711AlawToLinear(in[i]));
}

int g722_init() {
  qxG722Init();
  return 1;
}
void g722_exit() { qxG722Exit(0); }
void g722_encode(const int16_t* pcm, uint8_t* out) { qxG722Encode(pcm, out, 160); }
void g722_decode(const uint8_t* in, int16_t* pcm) { qxG722Decode(in, pcm, 160); }

// Encoder and decoder share one ready flag. The exchange lets only the first of their two inits
// reach the library.
int g729_init() {
  if (g_g729_ready.exchange(1) == 0) qxCallLibG729Ainit();
  return 1;
}
void g729_exit() {
  if (g_g729_ready.exchange(0) != 0) qxCallLibG729Aexit();
}
// Until the library is ready, the output buffer is left untouched.
void g729_encode(const int16_t* pcm, uint8_t* out) {
  if (g_g729_ready.load()) qxCallLibG729AencEncode(pcm, out);
}
void g729_decode(const uint8_t* in, int16_t* pcm) {
  if (g_g729_ready.load()) qxCallLibG729AdecDecode(in, pcm);
}

int g723_init() {
  qxCallLibiG723init();
  return 1;
}
void g723_encode(const int16_t* pcm, uint8_t* out) {
  qxCallLibiG723encode(pcm, out, g_g723_low_rate.load(), 0, 0);
}
void g723_decode(const uint8_t* in, int16_t* pcm) {
  qxCallLibiG723decode(in, pcm, g_g723_low_rate.load());
}

int gsm_init() {
  qxGsmInit();
  return 1;
}
void gsm_encode(const int16_t* pcm, uint8_t* out) { qxGsmEncode(pcm, out, g_gsm_pair.load()); }
void gsm_decode(const uint8_t* in, int16_t* pcm) { qxGsmDecode(pcm, in, g_gsm_pair.load()); }
// The wideband entry passes 1 regardless of g_gsm_pair, so the mode set for plain GSM does not
// affect it.
void gsmw_encode(const int16_t* pcm, uint8_t* out) { qxGsmEncode(pcm, out, 1); }
void gsmw_decode(const uint8_t* in, int16_t* pcm) { qxGsmDecode(pcm, in, 1); }

// AMR frames in the octet-aligned layout of RFC 3267 with one frame and no CRC: codec mode
// request, table of contents (F 0, FT, Q 1), then the speech bits.
int amr_init() {
  qxCallLibGSMAMRinit(1, 0);
  return 1;
}
// Speech goes in at out + 2, leaving room for the two header bytes, so the buffer must hold the
// speech bytes plus 2. The 0xF0 puts 15 in the request field, meaning no mode is requested. For
// mode 7 the second byte is 7 * 8 + 4 = 0x3C.
void amr_encode(const int16_t* pcm, uint8_t* out) {
  const int mode = g_amr_mode.load();
  int dtx = 0;
  qxCallLibGSMAMRencEncode(pcm, out + 2, mode, &dtx, 0);
  out[0] = 0xF0;
  out[1] = static_cast<uint8_t>(mode * 8 + 4);
}
// Takes the frame type and quality bit from the second byte: 0x3C gives type 7 and quality 1. A
// frame marked bad is passed on as type 15, the AMR code for no data. The mode request in the
// first byte is not read.
void amr_decode(const uint8_t* in, int16_t* pcm) {
  const int ft = (in[1] >> 3) & 0x0F;
  const int q = (in[1] >> 2) & 1;
  int mode = 0;
  qxCallLibGSMAMRdecDecode(in + 2, pcm, &mode, q ? ft : 15);
}

// Fills the exit slot of codecs with nothing to release, so exit_direction can call it without a
// null test.
void no_exit() {}

struct Wrappers {
  int (*init)();
  void (*exit)();
  void (*encode)(const int16_t*, uint8_t*);
  void (*decode)(const uint8_t*, int16_t*);
};

// Indexed by codec id - 1.
const Wrappers kWrappers[kMediaAudioCodecs] = {
    {pcm_init, no_exit, pcmu_encode, pcmu_decode},
    {pcm_init, no_exit, pcma_encode, pcma_decode},
    {g722_init, g722_exit, g722_encode, g722_decode},
    {g729_init, g729_exit, g729_encode, g729_decode},
    {g723_init, no_exit, g723_encode, g723_decode},
    {gsm_init, no_exit, gsm_encode, gsm_decode},
    {amr_init, no_exit, amr_encode, amr_decode},
    {gsm_init, no_exit, gsmw_encode, gsmw_decode},
};

// Ids outside the table give null, including the 0 that exit_direction leaves behind.
const Wrappers* wrappers(int id) { return id >= 1 && id <= kMediaAudioCodecs ? &kWrappers[id - 1] : nullptr; }

// The match is exact and case-sensitive. A null or unknown name leaves *codecId as it was, so the
// id the caller put there is used instead.
void lookup(const MediaCodecEntry* table, int rows, const char* name, int* codecId) {
  if (name == nullptr) return;
  for (int i = 0; i < rows; ++i) {
    if (std::strcmp(table[i].name, name) == 0) {
      *codecId = table[i].codecId;
      return;
    }
  }
}

void copy_row(const MediaCodecEntry& row, MediaCodecInfo* info) {
  info->frameMs = row.frameMs;
  info->bytesPerSec = row.bytesPerSec;
  info->payloadType = static_cast<int8_t>(row.payloadType);
  info->clock = row.clock;
}

// An active direction returns 1 at once, without looking at the name or changing *codecId, so
// switching codecs needs an exit first. The flag is set after the codec's init, which keeps frame
// calls out until then.
int init_direction(std::atomic<int>* active, const char* name, int* codecId) {
  if (active->load()) return 1;
  if (codecId == nullptr) return 0;
  lookup(qxMediaAudioCodecs, kMediaAudioCodecs, name, codecId);
  const Wrappers* w = wrappers(*codecId);
  if (w == nullptr) return 0;
  w->init();
  active->store(1);
  return 1;
}

// The codec's own exit runs only if the direction was active, but the caller's id is cleared
// either way. *codecId must still hold the id used at init, since it selects which exit runs.
void exit_direction(std::atomic<int>* active, int* codecId) {
  if (codecId == nullptr) return;
  if (active->exchange(0) != 0) {
    if (const Wrappers* w = wrappers(*codecId)) w->exit();
  }
  *codecId = 0;
}

}  // namespace

// info->mode is an input that the caller must set beforehand; the other fields are filled in.
// Besides reporting, the call stores the mode for the G723, GSM and AMR wrappers, so it also
// configures later frames.
int qxMediaCodecInfoGet(int codecId, MediaCodecInfo* info) {
  if (info == nullptr || codecId < 1 || codecId > kMediaAudioCodecs) return 0;
  copy_row(qxMediaAudioCodecs[codecId - 1], info);
  switch (codecId) {
    case QX_CODEC_G723:
      g_g723_low_rate = info->mode;
      // Over a 30 ms frame, 800 bytes per second is 24 bytes, and 667 is a 20-byte frame rounded
      // up.
      info->bytesPerSec = info->mode ? 667 : 800;
      break;
    case QX_CODEC_GSM:
      g_gsm_pair = info->mode;
      // A pair covers 40 ms in 65 bytes, which is 1625 per second; a single 20 ms frame takes 33
      // bytes, which is 1650.
      if (info->mode) {
        info->bytesPerSec = 1625;
        info->frameMs *= 2;
      } else {
        info->bytesPerSec = 1650;
      }
      break;
    case QX_CODEC_AMR: {
      g_amr_mode = info->mode;
      const int mode = info->mode >= 0 && info->mode < 8 ? info->mode : 7;
      // The extra 800 bits per second are the two header bytes of each 20 ms frame. Mode 0 gives
      // (4800 + 800) / 8 = 700, or 14 bytes a frame.
      info->bytesPerSec = (kAmrRates[mode] + 800) / 8;
      break;
    }
    default:
      break;
  }
  return 1;
}

int qxMediaVideoCodecInfoGet(int codecId, MediaCodecInfo* info) {
  if (info == nullptr || codecId < 1 || codecId > kMediaVideoCodecs) return 0;
  copy_row(qxMediaVideoCodecs[codecId - 1], info);
  return 1;
}

int qxMediaEncoderInit(const char* name, int* codecId) { return init_direction(&g_encoder_active, name, codecId); }
int qxMediaDecoderInit(const char* name, int* codecId) { return init_direction(&g_decoder_active, name, codecId); }
void qxMediaEncoderExit(int* codecId) { exit_direction(&g_encoder_active, codecId); }
void qxMediaDecoderExit(int* codecId) { exit_direction(&g_decoder_active, codecId); }

// The id is not compared with the one given to init, so the caller must pass the same one. While
// the encoder is inactive, or for an unknown id, nothing is written to out.
void qxMediaEncodeFrame(int codecId, const int16_t* pcm, uint8_t* out) {
  if (!g_encoder_active.load()) return;
  if (const Wrappers* w = wrappers(codecId)) w->encode(pcm, out);
}

void qxMediaDecodeFrame(int codecId, const uint8_t* in, int16_t* pcm) {
  if (!g_decoder_active.load()) return;
  if (const Wrappers* w = wrappers(codecId)) w->decode(in, pcm);
}

int qxDtmfToneGenerate(int16_t* samples, int keypadCode, int count) {
  return qxCallGenerateDTMF(samples, keypadCode, count);
}

int qxMediaToneGenerate(int16_t* samples, int keypadCode, int count) {
  return qxDtmfToneGenerate(samples, keypadCode, count);
}

namespace {

// The synthesiser's state: the key sounding and the two phase accumulators.
struct DualTone {
  // Zero matches no key, so the first valid call always sets the steps and starts both phases at
  // 0.
  char key = 0;
  uint16_t row_phase = 0, column_phase = 0;
  uint16_t row_step = 0, column_step = 0;
};
DualTone g_dual_tone;

// sin(2 pi p / 65536) in Q15 from an odd polynomial over the quarter wave (its series to
// x^9: error below 4e-6, under one step of Q15).
int32_t PolySine(uint16_t p) {
  const int quadrant = p >> 14;
  int32_t r = p & 0x3FFF;                      // position within the quarter, of 16384
  // At p = 0x4000 the remainder 0 becomes 0x4000, so x is 1 and the sine is at its peak.
  if (quadrant & 1) r = 0x4000 - r;            // the falling quarters mirror the rising ones
  const double x = r / 16384.0;                // 0 .. 1 for 0 .. pi/2
  const double x2 = x * x;
  const double s =
      x * (1.5707963268 - x2 * (0.6459640975 - x2 * (0.0796926262 - x2 * (0.0046817541 - x2 * 0.0001604411))));
  const int32_t q15 = static_cast<int32_t>(s * 32767.0 + 0.5);
  // The sign is applied after rounding, so both half waves round alike.
  return quadrant & 2 ? -q15 : q15;
}

}  // namespace

int qxMediaDualToneSynth(int16_t* samples, char key, int count) {
  static constexpr char kKeys[] = "123A456B789C*0#D";
  static constexpr int kRows[4] = {697, 770, 852, 941};
  static constexpr int kColumns[4] = {1209, 1336, 1477, 1633};
  constexpr int kRate = 8000;
  constexpr int32_t kAmplitude = 10000;  // each tone; their sum never clips
  if (samples == nullptr || count < 0) return 0;
  int index = -1;
  for (int i = 0; i < 16; ++i) {
    if (kKeys[i] == key) index = i;
  }
  if (index < 0) return 0;
  DualTone& t = g_dual_tone;
  // Repeated calls with the same key carry the phases on, so successive buffers join without a
  // jump. A new key restarts both tones. The state is shared and has no lock, so calls must not
  // overlap.
  if (t.key != key) {
    t.key = key;
    t.row_phase = 0;
    t.column_phase = 0;
    // A step is the frequency as a fraction of 65536 per sample, rounded to nearest: 697 Hz gives
    // 5710. Key 6 has index 6, hence row 1 and column 2, 770 and 1477 Hz.
    t.row_step = static_cast<uint16_t>((kRows[index / 4] * 65536 + kRate / 2) / kRate);
    t.column_step = static_cast<uint16_t>((kColumns[index % 4] * 65536 + kRate / 2) / kRate);
  }
  for (int i = 0; i < count; ++i) {
    // The sum reaches at most 65534, so the product stays within 32 bits and the sample within
    // 20000.
    const int32_t v = (PolySine(t.row_phase) + PolySine(t.column_phase)) * kAmplitude / 32767;
    samples[i] = static_cast<int16_t>(v);
    // Wrapping at 16 bits is exactly one full turn of the sine, so the phase needs no reset.
    t.row_phase = static_cast<uint16_t>(t.row_phase + t.row_step);
    t.column_phase = static_cast<uint16_t>(t.column_phase + t.column_step);
  }
  return 1;
}
