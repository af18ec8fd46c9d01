// Speech frames from the network into the AMR and G.729 Annex A decoders (the first byte
// picks the codec and, for AMR, the frame type), and the G.723.1 decoder, which sizes a
// frame by its own first byte. The decoders read no more than the frame's bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "libs/g1/qx_lib_g1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        qxLibGSMAMRinit(0, 1);
        qxLibG729Ainit();
        qxLibiG723init();
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const int kind = data[0] % 3;
    const int frameType = data[0] >> 2 & 0x0F;
    data++;
    size--;
    int16_t pcm[240];
    if (kind == 0) {
        static const int kBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
        const size_t need = kBytes[frameType];
        for (size_t at = 0; at + need <= size && at <= size; at += need ? need : 1) {
            // Exactly the frame's bytes, so reading one more shows in the sanitiser.
            std::vector<uint8_t> frame(data + at, data + at + need);
            int mode = 0;
            qxLibGSMAMRdecDecode(frame.data(), pcm, &mode, frameType);
            if (mode < 0 || mode > 7) __builtin_trap();
            if (need == 0) break;
        }
    } else if (kind == 1) {
        for (size_t at = 0; at + 10 <= size; at += 10) {
            std::vector<uint8_t> frame(data + at, data + at + 10);
            qxLibG729AdecDecode(frame.data(), pcm);
        }
    } else {
        static const size_t kG723[4] = {24, 20, 4, 1};
        size_t at = 0;
        while (at < size) {
            const size_t need = kG723[data[at] & 3];
            if (at + need > size) break;
            std::vector<uint8_t> frame(data + at, data + at + need);
            qxLibiG723decode(frame.data(), pcm, 0);
            at += need;
        }
    }
    return 0;
}
