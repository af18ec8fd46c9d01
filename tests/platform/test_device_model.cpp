// Device model from profiles: every model row, the platform-name rows, groups, Wireless
// MMX, the OS tests and the device id.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "os/kernel/library.h"
#include "os/kernel/text.h"
#include "platform/device_model.h"
#include "platform/registry.h"
#include "tests/support/temp_root.h"

namespace {

// Feeds the two texts the model is read from: the OEM text through an environment variable, the
// platform name through the registry. Tests keep one Profile and change its texts between queries,
// so the model has to be worked out afresh on each call; an answer remembered from the first call
// would fail the second row of a table.
struct Profile {
  TempRoot temp;
  void Oem(const char* oem) { temp.SetEnv("DUVRA_DEVICE_OEM", oem); }
  void PlatformName(const char16_t* name) {
    qxRegSetString(os::HKEY_LOCAL_MACHINE, u"Platform", u"", u"Name", name);
  }
};

// The model table, row by row, as OEM texts a handheld reports (each with text around the
// fragment, so the search is by substring).
TEST(DeviceModel, EveryOemRow) {
  // The maker can be part of the match: MC70 is 51 with SYMBOL in front and 62 with MOTOROLA.
  // Among the last rows, "Compaq Compal" shows that Compaq (3) is tried before Compal (5),
  // "CONNECTED" gives 4 because it contains NEC, and "symbol mc70" gives 0 because case counts.
  const struct {
    const char* oem;
    DeviceModel code;
  } rows[] = {
      {"HP Jornada 720", 2},     {"Compaq iPAQ H3600", 3},   {"NEC MobilePro", 4},
      {"Compal x", 5},           {"CET0150A", 6},            {"Montauk", 7},
      {"SYMBOL MC50", 50},       {"SYMBOL MC70", 51},        {"MOTOROLA MC70", 62},
      {"SYMBOL MC9090", 52},     {"SYMBOL MC3000", 53},      {"Symbol MK2000", 54},
      {"Symbol MC35xx", 55},     {"SYMBOL VC5090", 56},      {"SYMBOL WT4090c50", 57},
      {"MOTOROLA MC55", 58},     {"MOTOROLA MC75", 59},      {"Motorola CA50", 60},
      {"Moto EWP1000", 61},      {"Motorola ES400", 63},     {"hp iPAQ h5000", 30},
      {"hp iPAQ h4150", 31},     {"HP iPAQ rx3100", 32},     {"HP iPAQ rx3700", 33},
      {"hp iPAQ hx2750", 34},    {"HP iPAQ hx4700", 35},     {"HP iPAQ h6315", 36},
      {"hp iPAQ hw6915", 37},    {"TOSHIBA e740", 80},       {"TOSHIBA e750", 81},
      {"TOSHIBA e350", 82},      {"TOSHIBA e400", 83},       {"TOSHIBA e800", 84},
      {"TOSHIBA e830", 85},      {"PH20B1", 100},            {"PH20A3", 102},
      {"PH20A2", 101},           {"ASUS P535", 90},          {"SAMSUNG SPH-i730", 120},
      {"Dell Axim X30", 125},    {"PA10A1", 103},            {"BenQ P50", 130},
      {"Qelva Q1", 135},         {"PH10D", 104},             {"PU10", 105},
      {"Microsoft DeviceEmulator", 8}, {"Palm Treo 700w", 140}, {"HERM100", 106},
      {"HERM200", 107},          {"Intermec CN2B", 150},     {"Intermec CN3", 151},
      {"Intermec CK3", 152},     {"Intermec CN50", 153},     {"HHP Dolphin", 180},
      {"Hand Held Products", 181}, {"Honeywell", 230},       {"SoMo 650-M", 200},
      {"Marvell", 9},            {"Pegaso", 191},            {"LXE_VXC", 210},
      {"LXE_HX2", 212},          {"LXE_MX7", 213},           {"LXE_MX3", 214},
      // The order decides where a text could match several rows.
      {"Compaq Compal", 3},      {"PH20A3 PH20A2", 102},     {"CONNECTED", 4},
      {"symbol mc70", 0},        {"Unknown Maker", 0},
  };
  Profile p;
  for (const auto& r : rows) {
    p.Oem(r.oem);
    EXPECT_EQ(qxDevModelGet(), r.code) << r.oem;
  }
}

TEST(DeviceModel, PlatformNameRowsAndEmptyOem) {
  Profile p;
  // This text matches no OEM row, so the search goes on to the platform name.
  p.Oem("Unknown Maker");
  p.PlatformName(u"FUJITSU i-Pad5 Pro");
  EXPECT_EQ(qxDevModelGet(), 96);
  p.PlatformName(u"FUJITSU i-Pad3");
  EXPECT_EQ(qxDevModelGet(), 95);
  p.Oem("Compaq");  // OEM rows are tried first
  EXPECT_EQ(qxDevModelGet(), 3);
  p.Oem("");
  p.PlatformName(u"Other");
  // With no match in either text, an empty OEM text gives 1, while a non-empty one gives 0.
  EXPECT_EQ(qxDevModelGet(), 1);
  // An OEM text longer than the query's 80 characters is cut: a fragment beyond is unseen.
  p.Oem((std::string(79, 'x') + "Compaq").c_str());
  // The text is 79 + 6 = 85 characters long, so at most the "C" of "Compaq" survives the cut. The
  // platform name is still "Other" and matches nothing either, and the text is not empty, which
  // leaves 0 and not 1.
  EXPECT_EQ(qxDevModelGet(), 0);
}

TEST(DeviceModel, GroupsFollowTheModel) {
  Profile p;
  // Neighbouring models can fall on different sides of a group: TOSHIBA e750 (81) is in it and
  // e740 (80) is not, Intermec CK3 (152) is in and CN2B (150) is not. The columns are compared for
  // equality, so a group test must return exactly 1, not just a non-zero value.
  const struct {
    const char* oem;
    int symbol, no_camera, lxe, toshiba, intermec;
  } cases[] = {
      {"SYMBOL MC3000", 1, 1, 0, 0, 0}, {"MOTOROLA MC70", 1, 0, 0, 0, 0},
      {"LXE_VXC", 0, 1, 1, 0, 0},       {"LXE_MX3", 0, 0, 1, 0, 0},
      {"TOSHIBA e750", 0, 0, 0, 1, 0},  {"TOSHIBA e740", 0, 0, 0, 0, 0},
      {"Intermec CK3", 0, 0, 0, 0, 1},  {"Intermec CN2B", 0, 0, 0, 0, 0},
      {"Qelva", 0, 1, 0, 0, 0},         {"Unknown", 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    p.Oem(c.oem);
    EXPECT_EQ(qxDevModelIsSymbolPPC(), c.symbol) << c.oem;
    EXPECT_EQ(qxDevModelNoCamera(), c.no_camera) << c.oem;
    EXPECT_EQ(qxDevModelIsLxe(), c.lxe) << c.oem;
    EXPECT_EQ(qxDevModelIsToshibaGroup(), c.toshiba) << c.oem;
    EXPECT_EQ(qxDevModelIsIntermec(), c.intermec) << c.oem;
  }
  p.Oem("Honeywell");
  EXPECT_EQ(qxDevModelIsHoneywellGroup(), 1);
  p.Oem("hp iPAQ hw6915");
  EXPECT_EQ(qxDevModelIsIpaqH6(), 1);
  EXPECT_EQ(qxDevModelIsLxeHx2Mx3(), 0);
}

TEST(DeviceModel, WirelessMmx) {
  Profile p;
  // Each failing PXA270 row differs from the passing one in a single column, the HAL answer or the
  // letter case, so a failure points at one condition. PXA255 shows that the PXA prefix alone is
  // not enough.
  const struct {
    const char* oem;
    const char* core;
    const char* name;
    const char* hal;
    int wmmx;
  } cases[] = {
      {"hp iPAQ hw6915", "ARM", "SA1110", "0", 1},  // model 37: no HAL question
      {"Unknown", "ARM920T", "PXA270", "1", 1},
      {"Unknown", "PXA3xx", "", "1", 1},            // the core text counts too
      {"Unknown", "ARM920T", "PXA270", "0", 0},     // failing processor query
      {"Unknown", "ARM920T", "pxa270", "1", 0},     // case-sensitive
      {"TOSHIBA e740", "ARM", "PXA255", "1", 0},
  };
  for (const auto& c : cases) {
    p.Oem(c.oem);
    // All the processor settings are written on every pass; otherwise the "0" for the HAL in the
    // first row would carry over into the next ones.
    p.temp.SetEnv("DUVRA_DEVICE_PROCESSOR_CORE", c.core);
    p.temp.SetEnv("DUVRA_DEVICE_PROCESSOR_NAME", c.name);
    p.temp.SetEnv("DUVRA_DEVICE_HAL", c.hal);
    EXPECT_EQ(qxDevHasWmmx(), c.wmmx) << c.oem << " " << c.name;
  }
}

TEST(DeviceModel, DefaultProfileRunsAsWirelessMmxModelZero) {
  Profile p;
  // Nothing is set here, so these are the defaults that other tests build on. The result 0 means
  // that the default OEM text matches no row, so Wireless MMX below comes from the processor texts
  // and not from model 37.
  EXPECT_EQ(qxDevModelGet(), 0);
  EXPECT_EQ(qxDevHasWmmx(), 1);
  EXPECT_EQ(qxOsIsPocketPC52(), 1);
}

TEST(DeviceModel, OperatingSystemTests) {
  Profile p;
  // Version 3 ignores the minor number (3.0 and 3.5 both count), while 4.20 and 4.21 are told
  // apart and 6.0 belongs to none of the five. The platform type is compared whole: one trailing
  // space in "PocketPC " makes every test fail.
  const struct {
    const char* version;
    const char* type;
    int ppc3, ppc420, ppc421, ppc51, ppc52;
  } cases[] = {
      {"3.0", "PocketPC", 1, 0, 0, 0, 0},   {"3.5", "PocketPC", 1, 0, 0, 0, 0},
      {"4.20", "PocketPC", 0, 1, 0, 0, 0},  {"4.21", "PocketPC", 0, 0, 1, 0, 0},
      {"5.1", "PocketPC", 0, 0, 0, 1, 0},   {"5.2", "PocketPC", 0, 0, 0, 0, 1},
      {"6.0", "PocketPC", 0, 0, 0, 0, 0},   {"4.20", "Smartphone", 0, 0, 0, 0, 0},
      {"5.2", "Smartphone", 0, 0, 0, 0, 0}, {"5.2", "PocketPC ", 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    p.temp.SetEnv("DUVRA_DEVICE_OS_VERSION", c.version);
    p.temp.SetEnv("DUVRA_DEVICE_PLATFORM_TYPE", c.type);
    EXPECT_EQ(qxOsIsPocketPC3(), c.ppc3) << c.version << c.type;
    EXPECT_EQ(qxOsIsPocketPC420(), c.ppc420) << c.version << c.type;
    EXPECT_EQ(qxOsIsPocketPC421(), c.ppc421) << c.version << c.type;
    EXPECT_EQ(qxOsIsPocketPC51(), c.ppc51) << c.version << c.type;
    EXPECT_EQ(qxOsIsPocketPC52(), c.ppc52) << c.version << c.type;
  }
  p.temp.SetEnv("DUVRA_DEVICE_OS_VERSION", "4.21");
  p.temp.SetEnv("DUVRA_DEVICE_PLATFORM_TYPE", "Smartphone");
  // The minimum-version test does not ask for a Pocket PC, since a Smartphone passes it. 4.21 is
  // still not "above 4", because that test needs a higher major version.
  EXPECT_EQ(qxOsIsSmartphone4(), 1);
  EXPECT_EQ(qxOsIsAtLeast420(), 1);
  EXPECT_EQ(qxOsIsAbove4(), 0);
}

TEST(DeviceModel, DeviceIdFromTheHal) {
  Profile p;
  p.temp.SetEnv("DUVRA_DEVICE_ID", "0123456789ABCDEF0011223344556677");
  char16_t id[40];
  EXPECT_EQ(std::u16string(qxDevIdGet(id, 0)), u"0123456789ABCDEF0011223344556677");
  // The dashes split the 32 digits into 14, 6 and 12, giving 34 characters, which fit in the 40 of
  // the buffer with the terminator. The result is copied into a string because the buffer is used
  // again below.
  const std::u16string dashed = qxDevIdGet(id, 1);
  EXPECT_EQ(dashed, u"0123456789ABCD-EF0011-223344556677");
  // Must stop the test on failure, because the two index checks below would read past the end of a
  // shorter string.
  ASSERT_EQ(dashed.size(), 34u);
  EXPECT_EQ(dashed[14], u'-');  // positions 15 and 22 counting from 1
  EXPECT_EQ(dashed[21], u'-');
  // A HAL that does not answer leaves the cleared buffer: zeros, never stack contents.
  p.temp.SetEnv("DUVRA_DEVICE_HAL", "0");
  // 32 zero digits stand for 16 cleared bytes.
  EXPECT_EQ(std::u16string(qxDevIdFromHal(id, 0)), std::u16string(32, u'0'));
}

// Takes the place of the library's export. The text has dashes, mixed case and a tail beyond the
// 32 digits, so each step of the clean-up shows in the result.
int FakeLxeUuid(char* out) {
  std::snprintf(out, 64, "%s", "12345678-9abc-DEF0-1234-56789ABCDEF0-TAIL");
  return 1;
}

TEST(DeviceModel, DeviceIdOfLxeModelsFromTheLxeLibrary) {
  Profile p;
  p.Oem("LXE_MX7");
  p.temp.SetEnv("DUVRA_DEVICE_PLATFORM_TYPE", "Smartphone");  // no Pocket PC test holds
  char16_t id[40] = u"unchanged";
  EXPECT_EQ(std::u16string(qxDevIdGet(id, 1)), u"unchanged");  // no library: as it was
  const os::FakeExport exports[] = {{"LXEInfoGetUUID", reinterpret_cast<void*>(&FakeLxeUuid)}};
  os::RegisterFakeLibrary("lxeapi.dll", exports, 1);
  // The dashes are dropped, the letter case is kept and the text ends after 8+4+4+4+12 = 32
  // digits, which loses the tail. The flag 1 adds no dashes of its own on this path.
  EXPECT_EQ(std::u16string(qxDevIdGet(id, 1)), u"123456789abcDEF0123456789ABCDEF0");
  EXPECT_EQ(os::FakeLibraryLoadCount("lxeapi.dll"), 0);  // unloaded again
  // On a Pocket PC the HAL decides even for an LXE model.
  p.temp.SetEnv("DUVRA_DEVICE_PLATFORM_TYPE", "PocketPC");
  p.temp.SetEnv("DUVRA_DEVICE_ID", "00000000000000000000000000000001");
  // The model is still LXE_MX7 and the fake library is still registered, so only the platform type
  // can have moved the query to the HAL.
  EXPECT_EQ(std::u16string(qxDevIdGet(id, 0)), u"00000000000000000000000000000001");
  // Reached even when a check above fails, since those are EXPECT and not ASSERT; a registration
  // left behind could answer in a later test.
  os::UnregisterFakeLibrary("lxeapi.dll");
}

// The digits are searched for anywhere in the OEM text, and all four must be there.
TEST(DeviceModel, OemTextTests) {
  Profile p;
  p.Oem("Acme 3800 Series");
  EXPECT_EQ(qxDevOemIs3800(), 1);
  p.Oem("Acme 380");
  EXPECT_EQ(qxDevOemIs3800(), 0);
  EXPECT_EQ(qxDevDialogHook(1), 1);
  EXPECT_EQ(qxDevDialogHook(0), 0);
}

}  // namespace
