// Feeds arbitrary texts to the string helpers that take received values and checks that every
// result stays inside its destination field and agrees with an independent computation.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sip/records.h"
#include "sip/strings.h"

namespace {

// Splits the input at NUL bytes into up to three texts.
void split3(const uint8_t* data, size_t size, std::string out[3]) {
  int which = 0;
  for (size_t i = 0; i < size && which < 3; ++i) {
    if (data[i] == 0) {
      ++which;
      continue;
    }
    out[which].push_back(static_cast<char>(data[i]));
  }
}

void check(bool ok) {
  if (!ok) std::abort();
}

// Non-overlapping replace-all, the plain way.
std::string reference_replace(const std::string& text, const std::string& pat,
                              const std::string& rep) {
  std::string result;
  size_t pos = 0;
  for (size_t hit = text.find(pat); hit != std::string::npos; hit = text.find(pat, pos)) {
    result += text.substr(pos, hit - pos) + rep;
    pos = hit + pat.size();
  }
  return result + text.substr(pos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string t[3];
  split3(data, size, t);
  const char* text = t[0].c_str();

  SipUri uri;
  sip_uri_init(&uri);
  if (sip_split_user_host(text, uri.user, uri.host) == 0) {
    check(std::strlen(uri.user) < sizeof uri.user);
    check(std::strlen(uri.host) < sizeof uri.host);
    check(std::strchr(uri.user, '@') == nullptr);
  }

  char token[16];
  check(sip_copy_token(text, token) == 0);
  check(std::strlen(token) < sizeof token);

  char params[32];
  sip_copy_params(text, params);
  check(std::strlen(params) < sizeof params);

  sip_copy_field(uri.params, text);
  check(std::strlen(uri.params) < sizeof uri.params);

  const char* hit = sip_stristr(text, t[1].c_str());
  if (hit != nullptr) check(hit >= text && hit <= text + t[0].size());
  (void)sip_stricmp(text, t[1].c_str());
  (void)sip_atoi_digits(text);

  char out[128];
  const size_t out_size = t[2].size() % sizeof out + 1;
  if (sip_str_replace(text, t[1].c_str(), t[2].c_str(), out, out_size) == 0) {
    check(std::strlen(out) < out_size);
    check(out == reference_replace(t[0], t[1], t[2]));
  }
  return 0;
}
