// Feeds arbitrary bytes to the media paths that take data from the network or from
// callers' lengths: the GSM and G.722 decoders, the GSM frame packing, the circular
// buffer, concealment, gain control and the level detector. The first byte picks
// the path.
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/agc.h"
#include "media/circular_buffer.h"
#include "media/g711.h"
#include "media/g722.h"
#include "media/gsm610.h"
#include "media/level_detector.h"
#include "media/plc.h"

namespace {

void gsm(const uint8_t* d, size_t n) {
    qxGsmInit();
    int16_t pcm[320];
    while (n >= kGsmPairBytes) {
        qxGsmDecode(pcm, d, 1);
        // Unpacking then packing reproduces the bits of both frames.
        GsmFrameParams a, b;
        gsmUnpack(d, 0, &a);
        gsmUnpack(d, 260, &b);
        uint8_t buf[kGsmPairBytes] = {};
        gsmPack(&a, buf, 0);
        gsmPack(&b, buf, 260);
        if (std::memcmp(buf, d, kGsmPairBytes) != 0) __builtin_trap();
        d += kGsmPairBytes;
        n -= kGsmPairBytes;
    }
    if (n >= kGsmFrameBytes) qxGsmDecode(pcm, d, 0);
}

void g722(const uint8_t* d, size_t n) {
    qxG722Init();
    std::vector<int16_t> pcm(n * 2 + 2);
    qxG722Decode(d, pcm.data(), static_cast<int>(n * 2));
    std::vector<uint8_t> out(n + 1);
    qxG722Encode(pcm.data(), out.data(), static_cast<int>(n * 2));
    for (size_t i = 0; i < n; ++i) pcm[i] = static_cast<int16_t>(qxG711AlawToLinear(qxG711LinearToUlaw(pcm[i]) ^ d[i]));
}

int32_t word(const uint8_t*& d, size_t& n) {
    int32_t v = 0;
    for (int i = 0; i < 4 && n > 0; ++i, --n) v = static_cast<int32_t>(static_cast<uint32_t>(v) << 8 | *d++);
    return v;
}

void ring(const uint8_t* d, size_t n) {
    CircularBuffer cb;
    cb.size = n > 0 ? 1 + d[0] % 64 : 8;
    qxCBinit(&cb);
    std::vector<uint8_t> buf(256, 0x5A);
    while (n > 0) {
        uint8_t op = *d++;
        --n;
        // Lengths are bounded by the caller's buffer, any value the ring is asked for.
        int len = static_cast<int>(static_cast<int8_t>(n > 0 ? d[0] : 0)) * 2;
        if (n > 0) {
            ++d;
            --n;
        }
        if (len > static_cast<int>(buf.size())) len = static_cast<int>(buf.size());
        switch (op % 6) {
        case 0: qxCBwrite(&cb, buf.data(), len); break;
        case 1: qxCBread(&cb, buf.data(), len); break;
        case 2: qxCBpeek(&cb, buf.data(), len); break;
        case 3: qxCBoverwrite(&cb, buf.data(), len); break;
        case 4: qxCBisSpaceAvailable(&cb, word(d, n)); break;
        default: qxCBisEnoughData(&cb, word(d, n)); break;
        }
        int used = qxCBgetUsedData(&cb);
        if (used < 0 || (cb.size > 0 && used >= cb.size)) __builtin_trap();
    }
    qxCBexit(&cb);
}

void voice(const uint8_t* d, size_t n) {
    static PlcState plc;
    static AgcState agc;
    static LevelDetectorState lvl;
    qxPLCinit(&plc);
    qxAGCinit(&agc, 0.9f);
    qxVADinit(&lvl, 8000, 160, 160);
    std::vector<int16_t> frame;
    while (n >= 2) {
        int len = (d[0] | (d[1] & 1) << 8) % 401;
        bool lost = d[1] & 2;
        d += 2;
        n -= 2;
        frame.assign(static_cast<size_t>(len) + 160, 0);
        for (size_t i = 0; i < frame.size() && i < n; ++i) frame[i] = static_cast<int16_t>(d[i] << 8 | d[i] >> 1);
        if (lost)
            qxPLCadjust(&plc, frame.data(), len);
        else
            qxPLCput(&plc, frame.data(), len);
        int v = 0;
        qxAGCprocess(&agc, frame.data(), len, &v);
        qxVADattenuateTx(&lvl, frame.data());
        qxVADattenuateRx(&lvl, frame.data());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* d = data + 1;
    size_t n = size - 1;
    switch (data[0] % 4) {
    case 0: gsm(d, n); break;
    case 1: g722(d, n); break;
    case 2: ring(d, n); break;
    default: voice(d, n); break;
    }
    return 0;
}
