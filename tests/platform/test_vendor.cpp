// Vendor library bindings against in-process fakes: missing libraries and functions,
// failing requests that leave outputs untouched, the gain record, the WLAN signal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/kernel/library.h"
#include "platform/vendor.h"

namespace {

// Checks the audio and WLAN bindings against fake functions registered under the vendor library
// names. Two globals, g_fake and g_s24, hold both the results the fakes return and what they were
// asked, so a test sets a result, calls the binding, then inspects the record. Each fixture resets
// its global before a test. Afterwards it closes the binding before unregistering the fake
// library, because the bound state lives outside the fixture and could otherwise reach the next
// test.
struct FakeAudio {
  uint32_t open_result = 0;
  uint32_t close_result = 0;
  uint32_t get_result = 0;
  uint32_t set_result = 0;
  uint8_t gain_a = 0x21;
  uint32_t gain_b = 0x1234;
  AudioExGainRecord last_set{};
  std::vector<std::string> calls;
  std::u16string context;
  uint32_t method = 99;
} g_fake;

uint32_t Open() { g_fake.calls.push_back("open"); return g_fake.open_result; }
uint32_t Close() { g_fake.calls.push_back("close"); return g_fake.close_result; }
// Expects a fresh record header on entry. A failing result returns before any gain field is
// written, so the caller gets nothing usable from the record.
uint32_t GetGain(void* r) {
  auto* rec = static_cast<AudioExGainRecord*>(r);
  EXPECT_EQ(rec->allocated, 24u);
  EXPECT_EQ(rec->used, 0u);
  if (g_fake.get_result) return g_fake.get_result;
  rec->gain_a = g_fake.gain_a;
  rec->gain_b = g_fake.gain_b;
  // A non-zero marker: GainRecordAndCalls expects field20 to be 0 in the record sent to SetGain,
  // so a value read here must not be passed back.
  rec->field20 = 0xDEAD;
  return 0;
}
uint32_t SetGain(void* r) {
  // Copies the whole record, since the caller's buffer need not outlive the call.
  std::memcpy(&g_fake.last_set, r, sizeof g_fake.last_set);
  return g_fake.set_result;
}
uint32_t StartEcho() { g_fake.calls.push_back("echo on"); return 0; }
uint32_t StopEcho() { g_fake.calls.push_back("echo off"); return 0; }
uint32_t Output(uint32_t d) { g_fake.calls.push_back("out " + std::to_string(d)); return 0; }
uint32_t GetContext() { return 0; }
uint32_t SetContext(const char16_t* c) { g_fake.context = c; return 0; }
uint32_t GetMethod() { return 0; }
uint32_t SelectMethod(uint32_t m) { g_fake.method = m; return 0; }

// Each flag leaves out one group. Without the output function qxAudioExOpen fails; without the
// profile functions it still succeeds and only the context switch does nothing.
std::vector<os::FakeExport> AudioExports(bool with_output, bool with_profile) {
  std::vector<os::FakeExport> e = {
      {"AUDIOEX_Open", reinterpret_cast<void*>(&Open)},
      {"AUDIOEX_Close", reinterpret_cast<void*>(&Close)},
      {"AUDIOEX_GetGain", reinterpret_cast<void*>(&GetGain)},
      {"AUDIOEX_SetGain", reinterpret_cast<void*>(&SetGain)},
      {"AUDIOEX_StartEchoCancellation", reinterpret_cast<void*>(&StartEcho)},
      {"AUDIOEX_StopEchoCancellation", reinterpret_cast<void*>(&StopEcho)},
  };
  if (with_output) e.push_back({"AUDIOEX_SetOutputDevice", reinterpret_cast<void*>(&Output)});
  if (with_profile) {
    e.push_back({"AUDIOEX_GetRegistryContext", reinterpret_cast<void*>(&GetContext)});
    e.push_back({"AUDIOEX_SetRegistryContext", reinterpret_cast<void*>(&SetContext)});
    e.push_back({"AUDIOEX_GetEchoCancellationMethod", reinterpret_cast<void*>(&GetMethod)});
    e.push_back({"AUDIOEX_SelectEchoCancellationMethod", reinterpret_cast<void*>(&SelectMethod)});
  }
  return e;
}

class AudioEx : public ::testing::Test {
 protected:
  void SetUp() override { g_fake = FakeAudio{}; }
  void TearDown() override {
    // A failing close keeps the library bound, so a failure set by the test must be cleared before
    // this close.
    g_fake.close_result = 0;
    qxAudioExClose();
    os::UnregisterFakeLibrary("audexapi.dll");
  }
  void Register(bool with_output, bool with_profile) {
    const auto e = AudioExports(with_output, with_profile);
    os::RegisterFakeLibrary("audexapi.dll", e.data(), e.size());
  }
};

TEST_F(AudioEx, MissingLibraryOrFunctionMeansNothingIsCalled) {
  EXPECT_EQ(qxAudioExOpen(), 0);
  uint32_t a = 5, b = 6;
  EXPECT_EQ(qxAudioExGain(&a, &b, 0), 0);
  qxAudioExEchoCancel(1);
  qxAudioExOutputSet(1);
  qxAudioExContextSet(1);
  EXPECT_EQ(a, 5u);
  Register(false, true);  // lacks AUDIOEX_SetOutputDevice
  EXPECT_EQ(qxAudioExOpen(), 0);
  EXPECT_EQ(os::FakeLibraryLoadCount("audexapi.dll"), 0);
  // Even "open" is absent although AUDIOEX_Open was registered, so the missing function is
  // detected before the library's open is called.
  EXPECT_TRUE(g_fake.calls.empty());
}

TEST_F(AudioEx, FailingOpenUnloads) {
  Register(true, false);
  g_fake.open_result = 1;
  EXPECT_EQ(qxAudioExOpen(), 0);
  EXPECT_EQ(os::FakeLibraryLoadCount("audexapi.dll"), 0);
}

TEST_F(AudioEx, GainRecordAndCalls) {
  Register(true, false);
  ASSERT_EQ(qxAudioExOpen(), 1);
  // Opening again succeeds without a second load; the call list below likewise holds a single
  // "open".
  EXPECT_EQ(qxAudioExOpen(), 1);
  EXPECT_EQ(os::FakeLibraryLoadCount("audexapi.dll"), 1);
  uint32_t a = 0, b = 0;
  EXPECT_EQ(qxAudioExGain(&a, &b, 0), 1);
  EXPECT_EQ(a, 0x21u);
  EXPECT_EQ(b, 0x1234u);
  // Wider than the 8-bit gain_a, so only the low byte arrives: 0x10F becomes 0x0F. The 32-bit
  // gain_b carries 77 unchanged.
  a = 0x10F;
  b = 77;
  EXPECT_EQ(qxAudioExGain(&a, &b, 1), 1);
  EXPECT_EQ(g_fake.last_set.gain_a, 0x0F);
  EXPECT_EQ(g_fake.last_set.gain_b, 77u);
  EXPECT_EQ(g_fake.last_set.field20, 0u);
  // A failed read changes nothing and writes nothing.
  g_fake.get_result = 5;
  // Cleared so that allocated staying 0 proves SetGain was not reached. The write request below
  // fails on get_result, which shows that writing starts with a read.
  g_fake.last_set = {};
  a = 1, b = 2;
  EXPECT_EQ(qxAudioExGain(&a, &b, 0), 0);
  EXPECT_EQ(qxAudioExGain(&a, &b, 1), 0);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(g_fake.last_set.allocated, 0u);
  qxAudioExEchoCancel(1);
  qxAudioExEchoCancel(0);
  qxAudioExOutputSet(1);
  // The argument is translated on the way: 1 reaches the library as 1, but 0 arrives as 8.
  qxAudioExOutputSet(0);
  qxAudioExContextSet(1);  // profile functions missing: nothing
  // Still the initial 99, a value neither profile selects (4 or 0), so the method was never set.
  EXPECT_EQ(g_fake.method, 99u);
  EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"open", "echo on", "echo off", "out 1", "out 8"}));
  // A failing close keeps the library bound.
  g_fake.close_result = 1;
  qxAudioExClose();
  EXPECT_EQ(os::FakeLibraryLoadCount("audexapi.dll"), 1);
  g_fake.close_result = 0;
  qxAudioExClose();
  EXPECT_EQ(os::FakeLibraryLoadCount("audexapi.dll"), 0);
}

TEST_F(AudioEx, ProfileSwitch) {
  Register(true, true);
  ASSERT_EQ(qxAudioExOpen(), 1);
  qxAudioExContextSet(1);
  EXPECT_EQ(g_fake.context, u"\\VOIP");
  EXPECT_EQ(g_fake.method, 4u);
  qxAudioExContextSet(0);
  EXPECT_EQ(g_fake.context, u"\\Default");
  EXPECT_EQ(g_fake.method, 0u);
}

// Success is 1 for init but 0 for the status fields.
struct FakeS24 {
  uint32_t init = 1;
  uint32_t mac_status = 0;
  uint16_t assoc = 0;
  uint32_t assoc_status = 0;
  uint16_t signal = 35;
  uint32_t signal_status = 0;
  std::vector<uint32_t> requests;
} g_s24;

uint32_t S24Init() { return g_s24.init; }
// Always returns 0 and reports failure through *status alone, leaving out and *returned untouched
// in that case.
uint32_t S24Ext(const uint8_t*, uint32_t req, uint32_t, uint32_t, uint32_t five, uint32_t, uint32_t,
                void* out, uint32_t size, uint32_t* returned, uint32_t* status) {
  EXPECT_EQ(five, 5u);
  g_s24.requests.push_back(req);
  *status = 0;
  if (req == 10) {
    const uint8_t mac[6] = {0x00, 0xA0, 0xF8, 0x12, 0x34, 0x56};
    if (g_s24.mac_status) { *status = g_s24.mac_status; return 0; }
    // Capped at the caller's size so a short buffer is not overrun.
    std::memcpy(out, mac, size < 6 ? size : 6);
  } else if (req == 20) {
    if (g_s24.assoc_status) { *status = g_s24.assoc_status; return 0; }
    std::memcpy(out, &g_s24.assoc, 2);
  } else if (req == 67) {
    if (g_s24.signal_status) { *status = g_s24.signal_status; return 0; }
    std::memcpy(out, &g_s24.signal, 2);
  }
  *returned = size;
  return 0;
}

class S24 : public ::testing::Test {
 protected:
  void SetUp() override { g_s24 = FakeS24{}; }
  void TearDown() override {
    qxS24Close();
    os::UnregisterFakeLibrary("MUDLL.DLL");
    os::UnregisterFakeLibrary("s24mudll.dll");
  }
  static void Register(const char* name) {
    const os::FakeExport e[] = {{"S24DriverExtension", reinterpret_cast<void*>(&S24Ext)},
                                {"S24DriverInit", reinterpret_cast<void*>(&S24Init)}};
    os::RegisterFakeLibrary(name, e, 2);
  }
};

TEST_F(S24, SignalAndFailures) {
  // Starts at -1 so the 0 expected below proves that a failed call writes the output.
  int signal = -1;
  EXPECT_EQ(qxS24SignalGet(&signal), QX_E_FAIL);
  EXPECT_EQ(signal, 0);
  EXPECT_EQ(qxS24Open(), 0);
  Register("s24mudll.dll");
  ASSERT_EQ(qxS24Open(), 1);
  EXPECT_STREQ(qxS24MacText(), "00:A0:F8:12:34:56");
  EXPECT_EQ(qxS24SignalGet(&signal), 0u);
  // The raw reading 35 comes back as 65, that is 100 - 35.
  EXPECT_EQ(signal, 65);
  // The request itself succeeds here; the non-zero association value alone makes the call fail and
  // resets the signal to 0.
  g_s24.assoc = 0x40;
  EXPECT_EQ(qxS24SignalGet(&signal), QX_E_FAIL);
  EXPECT_EQ(signal, 0);
  // A failed status request is not followed by a read of the signal record.
  g_s24.assoc = 0;
  g_s24.assoc_status = 3;
  g_s24.requests.clear();
  EXPECT_EQ(qxS24SignalGet(&signal), QX_E_FAIL);
  // Request 20 is sent alone; 67, the signal request, must not follow it.
  EXPECT_EQ(g_s24.requests, std::vector<uint32_t>{20});
  g_s24.assoc_status = 0;
  g_s24.signal_status = 3;
  EXPECT_EQ(qxS24SignalGet(&signal), QX_E_FAIL);
  EXPECT_EQ(signal, 0);
  EXPECT_EQ(qxS24Close(), 1);
  EXPECT_EQ(os::FakeLibraryLoadCount("s24mudll.dll"), 0);
}

TEST_F(S24, FirstLibraryPreferredAndFailedInitUnloads) {
  Register("MUDLL.DLL");
  Register("s24mudll.dll");
  ASSERT_EQ(qxS24Open(), 1);
  EXPECT_EQ(os::FakeLibraryLoadCount("MUDLL.DLL"), 1);
  EXPECT_EQ(os::FakeLibraryLoadCount("s24mudll.dll"), 0);
  qxS24Close();
  g_s24.init = 0;
  EXPECT_EQ(qxS24Open(), 0);
  // Restored so that the next failure comes from the address request, which opening also depends
  // on.
  g_s24.init = 1;
  g_s24.mac_status = 2;
  EXPECT_EQ(qxS24Open(), 0);
  // Both names are registered, so neither may stay loaded after the failed opens.
  EXPECT_EQ(os::FakeLibraryLoadCount("MUDLL.DLL"), 0);
  EXPECT_EQ(os::FakeLibraryLoadCount("s24mudll.dll"), 0);
}

}  // namespace
