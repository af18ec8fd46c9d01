// Compares drawn surfaces with reference PNG files kept in tests/data, within a tolerance:
// fonts render slightly differently between FreeType versions, so a pixel may differ by a
// few levels and a small share of pixels may differ more.
//
// With DUVRA_UPDATE_GOLDEN=1 in the environment the reference is (re)written instead.
// On a mismatch the drawn picture is saved beside the test binary as <name>.actual.png.
#pragma once

#include <string>

#include "os/gdi/gdi.h"

namespace duvra_test {

struct ImageTolerance {
  int channel = 48;             // a pixel counts as different above this channel difference
  double max_different = 0.02;  // share of pixels allowed to differ
};

// Empty when the surfaces match within the tolerance; otherwise what differs.
std::string CompareSurfaces(const os::Surface* expected, const os::Surface* actual,
                            const ImageTolerance& tolerance);

// Compares with tests/data/<name>; empty when they match (or the reference was written).
std::string CompareWithGolden(const os::Surface* actual, const std::string& name,
                              const ImageTolerance& tolerance = ImageTolerance());

}  // namespace duvra_test
