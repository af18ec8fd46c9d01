// Writes small 24-bit BMP files for tests (icons, emoticons, pictures).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Pixels given as 0x00RRGGBB by (x, y), y from the top. True when written.
bool WriteBmp24(const std::string& path, int width, int height,
                const std::function<uint32_t(int x, int y)>& pixel);
