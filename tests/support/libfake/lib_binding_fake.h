// Test stand-in for the signal-processing library binding (media/lib_binding.h): records
// the calls the media engine makes and answers them without the libraries. The tone
// generator writes real dual tones (so in-band digits can be detected); the echo canceller
// and noise reducer pass audio through unchanged; the speech codecs write recognisable
// frames. Linked only by the media engine's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace libfake {

struct Call {
  std::string name;
  std::vector<int> args;
};

void reset();
std::vector<Call> calls();
int count(const std::string& name);
// While unloaded every call-through does nothing and returns 0, as the binding does.
void set_loaded(bool loaded);

}  // namespace libfake
