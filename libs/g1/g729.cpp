// G.729 Annex A front end over bcg729 (voice activity detection and Annex B silence
// frames on). The encoder's output passes through the serial frame of ITU-T G.192 (sync
// word, size word, one word per bit) and is packed from it, so a frame the packer does not
// know is never handed on.
extern "C" {  // bcg729's headers declare C functions without saying so
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include "libs/g1/g729_serial.h"
#include "libs/g1/qx_lib_g1.h"

namespace {

struct G729State {
    bcg729EncoderChannelContextStruct* enc = nullptr;
    bcg729DecoderChannelContextStruct* dec = nullptr;
};

G729State g_g729;

void g729Release() {
    if (g_g729.enc != nullptr) closeBcg729EncoderChannel(g_g729.enc);
    if (g_g729.dec != nullptr) closeBcg729DecoderChannel(g_g729.dec);
    g_g729.enc = nullptr;
    g_g729.dec = nullptr;
}

}  // namespace

QX_EXPORT int qxLibG729Ainit() {
    g729Release();  // a second init replaces the first objects instead of leaking them
    g_g729.enc = initBcg729EncoderChannel(1);
    g_g729.dec = initBcg729DecoderChannel();
    if (g_g729.enc == nullptr || g_g729.dec == nullptr) {
        g729Release();
        return QX_G1_NO_MEMORY;
    }
    return QX_G1_OK;
}

QX_EXPORT int qxLibG729Aexit() {
    g729Release();
    return QX_G1_OK;
}

QX_EXPORT int qxLibG729AencEncode(const int16_t* pcm, uint8_t* out) {
    if (pcm == nullptr || out == nullptr || g_g729.enc == nullptr) return QX_G1_BAD_ARG;
    uint8_t bytes[G729_SPEECH_BYTES] = {};
    uint8_t length = 0;
    bcg729Encoder(g_g729.enc, pcm, bytes, &length);
    G729SerialFrame serial;
    g729SerialFromBytes(bytes, length, &serial);
    return g729SerialPack(&serial, out);
}

QX_EXPORT int qxLibG729AdecDecode(const uint8_t* frame, int16_t* pcm) {
    if (frame == nullptr || pcm == nullptr || g_g729.dec == nullptr) return QX_G1_BAD_ARG;
    bcg729Decoder(g_g729.dec, frame, G729_SPEECH_BYTES, 0, 0, 0, pcm);
    return QX_G1_OK;
}

QX_EXPORT void fnQxLibG1(int* info) {
    if (info == nullptr) return;
    info[0] = 48;
    info[1] = 1;
    info[2] = 1;
    info[3] = 0;
}
