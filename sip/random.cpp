// Random tokens and identifiers.
#include "sip/random.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "sip/strings.h"

// Builds random text by drawing indexes into a fixed alphabet from one generator shared by the
// whole process. g_lock guards both the generator and its seeded flag; the public functions take
// it and then draw through draw_locked, which seeds on the first draw. Indexes 62 to 71 repeat ten
// earlier characters.
const char sip_random_alphabet[SIP_RANDOM_ALPHABET_SIZE + 1] =
    "abcdefghijklmnopqrstuvwxyz"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "0123456789"
    "abcde12345";

namespace {

std::mutex g_lock;
std::mt19937_64 g_generator;
bool g_seeded = false;

// Seed from the operating system's random source; should that fail, from the thread
// identifier and the clock, so the generator is never left at its fixed default state.
uint64_t system_seed() {
  uint64_t seed = 0;
  // GRND_NONBLOCK makes the call fail rather than wait for the system's entropy pool; a short read
  // counts as failure too.
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed))
    return seed;
  auto now = static_cast<uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  return now ^ (static_cast<uint64_t>(sip_current_thread_id()) << 32);
}

// Caller holds g_lock.
int draw_locked() {
  if (!g_seeded) {
    g_generator.seed(system_seed());
    g_seeded = true;
  }
  return static_cast<int>(g_generator() % SIP_RANDOM_ALPHABET_SIZE);
}

}  // namespace

void sip_random_seed(uint64_t seed) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_generator.seed(seed);
  // Without the flag the first draw would replace this seed with the system's.
  g_seeded = true;
}

int sip_random_index() {
  std::lock_guard<std::mutex> hold(g_lock);
  return draw_locked();
}

char* sip_random_string(const char* host, char* out, size_t out_size, int n) {
  if (out == nullptr || out_size == 0) return nullptr;
  if (n < 0) n = 0;
  const bool with_host = host != nullptr && host[0] != '\0';
  const size_t host_len = with_host ? std::strlen(host) : 0;
  // With n 48 and an 11-character host, 35 random characters remain: 35 + 1 + 11 = 47, which is n
  // - 1.
  long long count = with_host ? static_cast<long long>(n) - 2 - static_cast<long long>(host_len)
                              : static_cast<long long>(n);
  if (count < 0) count = 0;

  size_t o = 0;
  {
    // One lock covers the whole run; calling sip_random_index here would lock the non-recursive
    // mutex twice.
    std::lock_guard<std::mutex> hold(g_lock);
    for (long long i = 0; i < count && o + 1 < out_size; ++i)
      out[o++] = sip_random_alphabet[draw_locked()];
  }
  out[o] = '\0';
  if (with_host) {
    sip_append_field(out, out_size, "@");
    sip_append_field(out, out_size, host);
  }
  return out;
}

char* sip_random_token(char* out, size_t out_size, int n) {
  return sip_random_string(nullptr, out, out_size, n);
}
