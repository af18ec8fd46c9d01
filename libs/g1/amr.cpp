// AMR-NB front end over opencore-amrnb. The core reads and writes frames in the storage
// layout of RFC 4867 (a header byte holding the frame type, then the class-ordered speech
// bits); this front end drops and rebuilds that header byte so callers see only the bits.
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cstring>

#include "libs/g1/qx_lib_g1.h"

namespace {

constexpr int kFrameSamples = 160;
constexpr int kSidType = 8;
constexpr int kNoData = 15;
// Bytes of the speech bits for frame types 0-8 (modes 0-7 and the silence descriptor).
constexpr int kBytes[9] = {12, 13, 15, 17, 19, 20, 26, 31, 5};

struct AmrState {
    void* enc = nullptr;
    void* dec = nullptr;
    int encDtx = 0;      // the switch the encoder runs with
    int encVad = 1;
    int lastDtx = 0;     // the last switch and option asked for
    int lastVad = 1;
    int decMode = 0;     // mode of the last speech frame decoded
};

AmrState g_amr;

// The encoder takes DTX off with any option, or DTX on with voice activity option 1 or 2
// (the core has one detector, which serves both). Another pair leaves it as it was.
void amrEncoderInit(int dtx, int vad) {
    if (!(dtx == 0 || (dtx == 1 && (vad == 1 || vad == 2)))) return;
    void* enc = Encoder_Interface_init(dtx);
    if (enc == nullptr) return;
    if (g_amr.enc != nullptr) Encoder_Interface_exit(g_amr.enc);
    g_amr.enc = enc;
    g_amr.encDtx = dtx;
    g_amr.encVad = vad;
}

}  // namespace

QX_EXPORT int qxLibGSMAMRinit(int dtx, int vadOption) {
    amrEncoderInit(dtx, vadOption);
    void* dec = Decoder_Interface_init();
    if (dec == nullptr) return QX_G1_NO_MEMORY;
    if (g_amr.dec != nullptr) Decoder_Interface_exit(g_amr.dec);
    g_amr.dec = dec;
    g_amr.decMode = 0;
    return QX_G1_OK;
}

QX_EXPORT int qxLibGSMAMRencEncode(const int16_t* pcm, uint8_t* out, int mode,
                                   int* dtxInFrameTypeOut, int vadOption) {
    if (mode < 0 || mode > 7 || pcm == nullptr || out == nullptr || dtxInFrameTypeOut == nullptr) {
        return QX_G1_BAD_ARG;
    }
    int dtx = *dtxInFrameTypeOut;
    if (dtx != g_amr.lastDtx) {
        g_amr.lastDtx = dtx;
        amrEncoderInit(dtx, vadOption);
    }
    if (vadOption != g_amr.lastVad) {
        g_amr.lastVad = vadOption;
        amrEncoderInit(dtx, vadOption);
    }
    if (g_amr.enc == nullptr) return QX_G1_BAD_ARG;

    // The core filters its input in place, const or not: it gets a copy, so the caller's
    // samples stay as they were.
    int16_t speech[kFrameSamples];
    std::memcpy(speech, pcm, sizeof(speech));
    uint8_t frame[32];
    int n = Encoder_Interface_Encode(g_amr.enc, static_cast<enum Mode>(mode), speech, frame, 0);
    int type = n >= 1 ? (frame[0] >> 3) & 0x0F : kNoData;
    if (type <= kSidType && n == 1 + kBytes[type]) {
        std::memcpy(out, frame + 1, kBytes[type]);
    } else {
        type = kNoData;
    }
    *dtxInFrameTypeOut = type;
    return QX_G1_OK;
}

QX_EXPORT int qxLibGSMAMRdecDecode(const uint8_t* bits, int16_t* pcm, int* mode, int frameType) {
    if (pcm == nullptr || g_amr.dec == nullptr) return QX_G1_BAD_ARG;
    uint8_t frame[32] = {};
    int type = frameType >= 0 && frameType <= kSidType ? frameType : kNoData;
    if (type != kNoData) {
        if (bits == nullptr) return QX_G1_BAD_ARG;
        std::memcpy(frame + 1, bits, kBytes[type]);
    }
    frame[0] = static_cast<uint8_t>(type << 3 | 0x04);  // frame type, quality bit set
    Decoder_Interface_Decode(g_amr.dec, frame, pcm, 0);
    if (type < kSidType) g_amr.decMode = type;
    if (mode != nullptr) *mode = g_amr.decMode;
    return QX_G1_OK;
}

// Wide-band AMR is not built.
QX_EXPORT int qxLibGSMAMRWBinit(int, int) {
    return QX_G1_BAD_ARG;
}
QX_EXPORT int qxLibGSMAMRWBexit() {
    return QX_G1_BAD_ARG;
}
QX_EXPORT int qxLibGSMAMRWBencEncode(const int16_t*, uint8_t*, int, int*, int) {
    return QX_G1_BAD_ARG;
}
QX_EXPORT int qxLibGSMAMRWBdecDecode(const uint8_t*, int16_t*, int*, int) {
    return QX_G1_BAD_ARG;
}
