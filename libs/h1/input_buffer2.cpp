// The library's second linear input buffer (see qx_lib_h1.h): the same append rule as the
// decoder's buffer, over 262,144 bytes.
#include <cstdlib>

#include "libs/h1/linear_buffer.h"
#include "libs/h1/qx_lib_h1.h"

namespace {

LinearBuffer263 g_in2;

}  // namespace

QX_EXPORT int qxH263Input2Init() {
    if (g_in2.base != nullptr) return 1;
    g_in2.base = static_cast<uint8_t*>(std::calloc(QX_H263_INPUT2_BYTES, 1));
    g_in2.fill = 0;
    g_in2.read = 0;
    return g_in2.base != nullptr ? 1 : 0;
}

QX_EXPORT int qxH263Input2Put(const uint8_t* data, int len) {
    return linearAppend(g_in2, QX_H263_INPUT2_BYTES, data, len) ? 0 : -4;
}

QX_EXPORT const uint8_t* qxH263Input2Data(int* unread) {
    if (unread != nullptr) *unread = g_in2.base != nullptr ? g_in2.fill - g_in2.read : 0;
    return g_in2.base != nullptr ? g_in2.base + g_in2.read : nullptr;
}

QX_EXPORT int qxH263Input2Exit() {
    std::free(g_in2.base);
    g_in2 = LinearBuffer263{};
    return 1;
}
