// Device profile: defaults, the profile file, environment overrides, HAL failure.
#include <gtest/gtest.h>

#include <fstream>

#include "os/kernel/device.h"
#include "tests/support/temp_root.h"

namespace {

// With no profile file or environment set up by the test, this reads the built-in profile, which
// gives OS version 5.2.
TEST(Device, DefaultIsAPocketPc52WithPxa270) {
  TempRoot temp;
  const os::DeviceProfile p = os::GetDeviceProfile();
  EXPECT_EQ(p.platform_type, u"PocketPC");
  EXPECT_EQ(p.os_major, 5u);
  EXPECT_EQ(p.os_minor, 2u);
  EXPECT_NE(p.processor_name.find(u"PXA270"), std::u16string::npos);
  EXPECT_FALSE(p.oem_info.empty());
  // Checked at compile time, so a changed field or padding stops the build.
  static_assert(sizeof(os::ProcessorInfo) == 576);
}

TEST(Device, FileThenEnvironment) {
  TempRoot temp;
  // The unnamed stream is destroyed at the end of this statement, which writes and closes the file
  // before the profile is read. The text mixes spaces around "=", a CRLF ending and a line without
  // "=", and the keys around them must still be read.
  std::ofstream(temp.root() + "/device.conf")
      << "# profile\noem = SYMBOL MC70\r\nos_version=4.21.100\nplatform_type=Smartphone\n"
         "device_id=00112233-4455-6677-8899-AABBCCDDEEFF\nhal=0\nbad line\n";
  os::DeviceProfile p = os::GetDeviceProfile();
  EXPECT_EQ(p.oem_info, u"SYMBOL MC70");
  EXPECT_EQ(p.os_major, 4u);
  EXPECT_EQ(p.os_minor, 21u);
  EXPECT_EQ(p.platform_type, u"Smartphone");
  EXPECT_EQ(p.device_id[0], 0x00);
  EXPECT_EQ(p.device_id[15], 0xFF);
  // Zeroed so that the later four-byte read can show byte 4 untouched; a fifth byte written would
  // leave 0x44 there.
  uint8_t id[16] = {};
  EXPECT_FALSE(os::HalGetDeviceId(id, sizeof id));
  os::ProcessorInfo info{};
  EXPECT_FALSE(os::HalGetProcessorInfo(&info));

  temp.SetEnv("DUVRA_DEVICE_OEM", "hp iPAQ hw6915");
  temp.SetEnv("DUVRA_DEVICE_HAL", "1");
  temp.SetEnv("DUVRA_DEVICE_ID", "not hex");  // ignored: the file's id stays
  p = os::GetDeviceProfile();
  EXPECT_EQ(p.oem_info, u"hp iPAQ hw6915");
  EXPECT_EQ(p.device_id[1], 0x11);
  EXPECT_TRUE(os::HalGetDeviceId(id, 4));
  EXPECT_EQ(id[3], 0x33);
  EXPECT_EQ(id[4], 0x00);  // only the asked bytes are written
  EXPECT_FALSE(os::HalGetProcessorInfo(&info, sizeof info - 1));
  EXPECT_TRUE(os::HalGetProcessorInfo(&info));

  // Six units hold five characters and the terminator, so the longer name is cut and the call
  // still succeeds.
  char16_t small[6];
  EXPECT_TRUE(os::GetOemInfo(small, 6));
  EXPECT_EQ(std::u16string(small), u"hp iP");
}

}  // namespace
