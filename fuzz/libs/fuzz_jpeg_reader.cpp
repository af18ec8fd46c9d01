// A JPEG file from outside into the reader, with a frame of a size the input picks: the
// reader refuses what does not fit and never writes past the frame.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/temp_folder.h"
#include "libs/di/qx_lib_di.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz_temp::MakeFolder("fuzz_jpeg_reader_") + "/in.jpg";
    if (size < 2) return 0;
    const int w = 16 + (data[0] & 0x3F) * 4, h = 16 + (data[1] & 0x3F) * 4;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 2, 1, size - 2, f);
    std::fclose(f);
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3);
    int ow = w, oh = h;
    if (qxJPEGdecodeJPEGfileToRGB24frame(path.c_str(), frame.data(), &ow, &oh) == 1) {
        if (ow > w || oh > h || ow < 1 || oh < 1) __builtin_trap();
    }
    return 0;
}
