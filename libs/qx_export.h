// Marks the unmangled functions a signal-processing library exports; everything else
// in the libraries stays hidden.
#pragma once

#define QX_EXPORT extern "C" __attribute__((visibility("default")))
