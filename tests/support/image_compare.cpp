#include "tests/support/image_compare.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace duvra_test {

std::string CompareSurfaces(const os::Surface* expected, const os::Surface* actual,
                            const ImageTolerance& tolerance) {
  if (!expected || !actual) return "missing picture";
  if (expected->width != actual->width || expected->height != actual->height) {
    std::ostringstream out;
    out << "size " << actual->width << "x" << actual->height << ", expected "
        << expected->width << "x" << expected->height;
    return out.str();
  }
  long different = 0;
  int worst = 0;
  for (int y = 0; y < actual->height; ++y) {
    const uint32_t* a = expected->pixels + static_cast<ptrdiff_t>(y) * expected->stride;
    const uint32_t* b = actual->pixels + static_cast<ptrdiff_t>(y) * actual->stride;
    for (int x = 0; x < actual->width; ++x) {
      int d = 0;
      for (int shift = 0; shift < 24; shift += 8)
        d = std::max(d, std::abs(static_cast<int>((a[x] >> shift) & 0xFF) -
                                 static_cast<int>((b[x] >> shift) & 0xFF)));
      worst = std::max(worst, d);
      if (d > tolerance.channel) ++different;
    }
  }
  double share = static_cast<double>(different) / (static_cast<double>(actual->width) * actual->height);
  if (share <= tolerance.max_different) return "";
  std::ostringstream out;
  out << different << " pixels differ by more than " << tolerance.channel << " (share " << share
      << ", allowed " << tolerance.max_different << "; largest difference " << worst << ")";
  return out.str();
}

std::string CompareWithGolden(const os::Surface* actual, const std::string& name,
                              const ImageTolerance& tolerance) {
  std::string golden = std::string(DUVRA_SOURCE_DIR) + "/tests/data/" + name;
  const char* update = std::getenv("DUVRA_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    return os::SaveSurfacePng(actual, nullptr, golden.c_str()) ? "" : "cannot write " + golden;
  }
  os::Surface* expected = os::LoadSurfacePng(golden.c_str());
  if (!expected) return "cannot read " + golden;
  std::string why = CompareSurfaces(expected, actual, tolerance);
  os::DestroySurface(expected);
  if (!why.empty()) {
    std::string base = name;
    for (char& c : base)
      if (c == '/') c = '_';
    std::string out = std::string(DUVRA_BINARY_DIR) + "/" + base + ".actual.png";
    os::SaveSurfacePng(actual, nullptr, out.c_str());
    why += " (drawn picture saved as " + out + ")";
  }
  return why;
}

}  // namespace duvra_test
