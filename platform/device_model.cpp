// Device model from the OEM text and the platform name; groups and system tests.
#include "platform/device_model.h"

#include <cstring>
#include <string_view>

#include "os/kernel/device.h"
#include "os/kernel/library.h"
#include "os/kernel/text.h"
#include "platform/registry.h"

namespace {

// Works out which handheld the program runs on and answers questions that depend on it.
// qxDevModelGet searches the OEM text, then the platform name, for the fragments in two tables and
// returns the code of the first match. The group tests go through InSet, which repeats that lookup
// on each call. The operating-system tests combine version numbers with the platform type, and
// qxDevIdGet uses both kinds of test to choose where the unique id comes from.
struct ModelRow {
  const char16_t* text;
  DeviceModel code;
};

// Tried in order; the first row whose text occurs in the OEM text decides.
constexpr ModelRow kOemRows[] = {
    {u"Jornada", 2},           {u"Compaq", 3},
    {u"NEC", 4},               {u"Compal", 5},
    {u"CET0150A", 6},          {u"Montauk", 7},
    {u"SYMBOL MC50", 50},      {u"SYMBOL MC70", 51},
    {u"MOTOROLA MC70", 62},    {u"SYMBOL MC909", 52},
    {u"SYMBOL MC300", 53},     {u"Symbol MK2000", 54},
    {u"Symbol MC35", 55},      {u"SYMBOL VC5090", 56},
    {u"SYMBOL WT4090c50", 57}, {u"MOTOROLA MC55", 58},
    {u"MOTOROLA MC75", 59},    {u"Motorola CA50", 60},
    {u"Moto EWP", 61},         {u"Motorola ES400", 63},
    {u"hp iPAQ h5000", 30},    {u"hp iPAQ h4150", 31},
    {u"HP iPAQ rx3100", 32},   {u"HP iPAQ rx3700", 33},
    {u"hp iPAQ hx2750", 34},   {u"HP iPAQ hx4700", 35},
    {u"HP iPAQ h63", 36},      {u"hp iPAQ hw69", 37},
    {u"TOSHIBA e740", 80},     {u"TOSHIBA e750", 81},
    {u"TOSHIBA e350", 82},     {u"TOSHIBA e400", 83},
    {u"TOSHIBA e800", 84},     {u"TOSHIBA e830", 85},
    {u"PH20B", 100},           {u"PH20A3", 102},
    {u"PH20A2", 101},          {u"ASUS", 90},
    {u"SAMSUNG SPH-i730", 120}, {u"Dell Axim X30", 125},
    {u"PA10A1", 103},          {u"BenQ P50", 130},
    {u"Qelva", 135},           {u"PH10D", 104},
    {u"PU10", 105},            {u"Microsoft DeviceEmulator", 8},
    {u"Palm Treo 700w", 140},  {u"HERM100", 106},
    {u"HERM200", 107},         {u"Intermec CN2B", 150},
    {u"Intermec CN3", 151},    {u"Intermec CK3", 152},
    {u"Intermec CN50", 153},   {u"HHP", 180},
    {u"Hand Held Products", 181}, {u"Honeywell", 230},
    {u"SoMo 650-M", 200},      {u"Marvell", 9},
    {u"Pegaso", 191},          {u"LXE_VXC", 210},
    {u"LXE_HX2", 212},         {u"LXE_MX7", 213},
    {u"LXE_MX3", 214},
};
// Pins the row count, so adding or dropping a row stops the build until this number is changed as
// well.
static_assert(sizeof kOemRows / sizeof kOemRows[0] == 63);

// Matched against the platform name after the OEM rows.
constexpr ModelRow kPlatformRows[] = {{u"FUJITSU i-Pad3", 95}, {u"FUJITSU i-Pad5", 96}};

constexpr DeviceModel kSymbolPpc[] = {50, 51, 52, 53, 57, 58, 59, 62};
constexpr DeviceModel kNoCamera[] = {53, 54, 60, 95, 96, 135, 181, 190, 210};
constexpr DeviceModel kLxe[] = {210, 212, 213, 214};
constexpr DeviceModel kToshiba[] = {81, 83, 84, 85};
constexpr DeviceModel kIntermec[] = {151, 152, 153};
constexpr DeviceModel kHoneywell[] = {180, 181, 230};
constexpr DeviceModel kLxeHx2Mx3[] = {212, 214};
constexpr DeviceModel kIpaqH6[] = {36, 37};
// Models answered without asking the processor. A model left out, such as 36, can still pass
// through the processor text in qxDevHasWmmx.
constexpr DeviceModel kWmmx[] = {9,  37, 50, 51, 52, 53,  55,  56,  57,  58,  59,  60,
                                 62, 90, 96, 103, 104, 105, 120, 130, 135, 151, 152, 191};

// N is deduced from the array, so a set can grow without a count to maintain. Codes 0 and 1 are in
// none of the sets, so an unrecognised model belongs to no group.
template <size_t N>
int InSet(const DeviceModel (&set)[N]) {
  const DeviceModel model = qxDevModelGet();
  for (DeviceModel code : set) {
    if (code == model) return 1;
  }
  return 0;
}

// The search is case-sensitive, so the mixed spellings "SYMBOL" and "Symbol" in the rows matter.
// An empty fragment is found in every text, so a row with empty text would end the search there.
bool Contains(std::u16string_view text, const char16_t* fragment) {
  return text.find(fragment) != std::u16string_view::npos;
}

// The OEM-info query into 160 bytes, as the system fills it.
std::u16string_view OemText(char16_t (&buf)[80]) {
  // Ended first, so a query that writes nothing reads as an empty text. The returned view points
  // into buf, which must outlive it.
  buf[0] = 0;
  os::GetOemInfo(buf, 80);
  return std::u16string_view(buf);
}

// Compares the whole type, case included, unlike the fragment search of Contains; a failed query
// counts as no match.
bool PlatformTypeIs(const char16_t* type) {
  char16_t buf[80] = {};
  if (!os::GetPlatformType(buf, 80)) return false;
  return std::u16string_view(buf) == type;
}

}  // namespace

DeviceModel qxDevModelGet() {
  char16_t platform[260];
  qxRegGetString(os::HKEY_LOCAL_MACHINE, u"Platform", u"", u"Name", u"", platform, sizeof platform);
  char16_t oem_buf[80];
  const std::u16string_view oem = OemText(oem_buf);
  // Row order decides when several fragments occur: a text holding both "Compaq" and "hp iPAQ
  // h5000" gives 3, not 30.
  for (const ModelRow& row : kOemRows) {
    if (Contains(oem, row.text)) return row.code;
  }
  for (const ModelRow& row : kPlatformRows) {
    if (Contains(platform, row.text)) return row.code;
  }
  // Reached only after the platform rows failed too, so an empty OEM text with platform name
  // "FUJITSU i-Pad3" still gives 95, not 1.
  return oem.empty() ? 1 : 0;
}

int qxDevModelIsSymbolPPC() { return InSet(kSymbolPpc); }
int qxDevModelNoCamera() { return InSet(kNoCamera); }
int qxDevModelIsLxe() { return InSet(kLxe); }
int qxDevModelIsToshibaGroup() { return InSet(kToshiba); }
int qxDevModelIsIntermec() { return InSet(kIntermec); }
int qxDevModelIsHoneywellGroup() { return InSet(kHoneywell); }
int qxDevModelIsLxeHx2Mx3() { return InSet(kLxeHx2Mx3); }
int qxDevModelIsIpaqH6() { return InSet(kIpaqH6); }

int qxDevHasWmmx() {
  if (InSet(kWmmx)) return 1;
  os::ProcessorInfo info;
  // Cleared so that fields the query leaves unwritten read as empty strings when they are
  // formatted below.
  std::memset(&info, 0, sizeof info);
  if (!os::HalGetProcessorInfo(&info, sizeof info)) return 0;
  char16_t joined[96];
  os::WFormat(joined, 96, u"%s %s", info.core, info.name);
  const std::u16string_view text(joined);
  // Core and name are searched as one text, so either may carry the mark. "PXA27" is a prefix that
  // also matches "PXA270" and "PXA272".
  return (Contains(text, u"PXA27") || Contains(text, u"PXA3xx")) ? 1 : 0;
}

int qxOsIsPocketPC3() {
  const os::OsVersionInfo v = os::GetOsVersion();
  // The version is compared first, so the platform type is queried only when the numbers fit.
  return v.major == 3 && PlatformTypeIs(u"PocketPC");
}
int qxOsIsPocketPC420() {
  const os::OsVersionInfo v = os::GetOsVersion();
  return v.major == 4 && v.minor == 20 && PlatformTypeIs(u"PocketPC");
}
int qxOsIsPocketPC421() {
  const os::OsVersionInfo v = os::GetOsVersion();
  return v.major == 4 && v.minor == 21 && PlatformTypeIs(u"PocketPC");
}
int qxOsIsPocketPC51() {
  const os::OsVersionInfo v = os::GetOsVersion();
  return v.major == 5 && v.minor == 1 && PlatformTypeIs(u"PocketPC");
}
int qxOsIsPocketPC52() {
  const os::OsVersionInfo v = os::GetOsVersion();
  return v.major > 4 && v.minor > 1 && PlatformTypeIs(u"PocketPC");
}
int qxOsIsAtLeast420() {
  const os::OsVersionInfo v = os::GetOsVersion();
  return v.major >= 4 && v.minor >= 20;
}
int qxOsIsAbove4() { return os::GetOsVersion().major > 4; }
int qxOsIsSmartphone4() {
  return os::GetOsVersion().major > 3 && PlatformTypeIs(u"Smartphone");
}

namespace {

// The LXE information library's device UUID: "LXEInfoGetUUID" fills a 64-byte buffer with
// the UUID as an 8-bit text. It is copied without its dashes and ended after 32 characters.
// False when the library or the function is missing or the call fails.
using LxeUuidFn = int (*)(char* out);

bool LxeUuid(char16_t* out) {
  void* fn = nullptr;
  const os::ProcBinding procs[] = {{"LXEInfoGetUUID", &fn}};
  os::HMODULE module = os::LoadAndBind("lxeapi.dll", procs, 1);
  if (!module) return false;
  char uuid[64] = {};
  const int ok = reinterpret_cast<LxeUuidFn>(fn)(uuid);
  // The call through fn must come before this release; the result is already in the local uuid and
  // stays usable afterwards.
  os::UnbindAndFree(module, procs, 1);
  if (!ok) return false;
  // The loop below stops at a zero byte, so this bounds it even if the library filled all 64
  // bytes.
  uuid[63] = 0;
  size_t n = 0;
  // The limit counts characters kept, not read: 36 characters with four dashes yield 32. With the
  // terminator, out needs 33.
  for (size_t i = 0; uuid[i] && n < 32; ++i) {
    if (uuid[i] != '-') out[n++] = static_cast<unsigned char>(uuid[i]);
  }
  out[n] = 0;
  return true;
}

}  // namespace

char16_t* qxDevIdGet(char16_t* out, int with_dashes) {
  if (!out) return out;
  const bool pocket_pc = qxOsIsPocketPC3() || qxOsIsPocketPC420() || qxOsIsPocketPC421() ||
                         qxOsIsPocketPC51() || qxOsIsPocketPC52();
  // A Pocket PC takes the HAL id even on an LXE model, and the model lookup is then skipped. The
  // LXE branch ignores with_dashes.
  if (!pocket_pc && qxDevModelIsLxe()) {
    LxeUuid(out);  // when the library is missing the buffer stays as it was
    return out;
  }
  return qxDevIdFromHal(out, with_dashes);
}

char16_t* qxDevIdFromHal(char16_t* out, int with_dashes) {
  if (!out) return out;
  uint8_t id[16] = {};  // cleared, so a HAL that writes less leaves zeros, not stack bytes
  os::HalGetDeviceId(id, sizeof id);
  static const char16_t kHex[] = u"0123456789ABCDEF";
  size_t n = 0;
  for (int i = 0; i < 16; ++i) {
    out[n++] = kHex[id[i] >> 4];
    out[n++] = kHex[id[i] & 0x0F];
    // Bytes 0 to 6 give 14 digits, 7 to 9 give 6 and 10 to 15 give 12; two dashes and the
    // terminator bring the total to 35.
    if (with_dashes && (i == 6 || i == 9)) out[n++] = u'-';
  }
  out[n] = 0;
  return out;
}

int qxDevOemIs3800() {
  char16_t oem_buf[80];
  return Contains(OemText(oem_buf), u"3800") ? 1 : 0;
}

int qxDevDialogHook(int opening) { return opening; }
