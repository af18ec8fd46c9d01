// Reading the skin file: defaults only when the file or its section is missing, keys missing
// from the section read as 0, colours from the low bytes; and the default skin installed on
// the first start.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/screen.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/kernel/paths.h"

namespace {

class Skin : public AppRootTest {
 protected:
  // Writes a skin file with CR LF line ends; returns its handheld path.
  std::u16string write(const std::string& body) {
    std::string dir = os::MapPath(std::u16string(u"\\My Documents\\QXDuvraUI"));
    std::filesystem::create_directories(dir);
    FILE* f = std::fopen((dir + "/DuvraUI.ini").c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    return u"\\My Documents\\QXDuvraUI\\DuvraUI.ini";
  }
};

TEST_F(Skin, MissingFileOrSectionGivesEveryDefault) {
  SkinSpec skin{};
  for (const std::string& body : {std::string(), std::string("[main]\r\nappname=X\r\n")}) {
    std::u16string path = body.empty() ? u"\\My Documents\\QXDuvraUI\\none.ini" : write(body);
    qxSkinRead(path.c_str(), &skin);
    EXPECT_EQ(skin.number_colour, os::RGB(255, 255, 255));
    EXPECT_EQ(skin.action_colour, os::RGB(255, 255, 0));
    EXPECT_EQ(skin.info_colour, os::RGB(0, 255, 0));
    EXPECT_EQ(skin.normal_colour, os::RGB(0, 255, 255));
    EXPECT_EQ(skin.disabled_colour, os::RGB(96, 96, 96));
    EXPECT_EQ(skin.etched, 0);
    EXPECT_EQ(skin.back[0], 0);
  }
}

TEST_F(Skin, KeysMissingFromTheSectionReadAsZero) {
  std::u16string path = write(
      "[skin]\r\nszBack=back.bmp\r\nszColorButActionR=10\r\nszColorButActionG=20\r\n"
      "szColorButNumR=300\r\nszColorButNumG=-1\r\nszColorButNumB=7\r\nbButEtched=1\r\n");
  SkinSpec skin{};
  qxSkinRead(path.c_str(), &skin);
  EXPECT_EQ(skin.action_colour, os::RGB(10, 20, 0));
  EXPECT_EQ(skin.number_colour, os::RGB(300 & 0xFF, 0xFF, 7));
  EXPECT_EQ(skin.info_colour, os::RGB(0, 0, 0));
  EXPECT_EQ(skin.etched, 1);
  EXPECT_EQ(std::u16string(skin.back), u"back.bmp");
  EXPECT_EQ(skin.num[0], 0);
}

TEST_F(Skin, DefaultSkinIsInstalledOnceAndKeptAfterwards) {
  ASSERT_TRUE(qxDefaultSkinInstall());
  std::string dir = os::MapPath(std::u16string(u"\\My Documents\\QXDuvraUI"));
  for (const char* f : {"DuvraUI.ini", "DuvraBack.bmp", "DuvraButNum.bmp", "DuvraButOpt.bmp", "DuvraButLong.bmp"})
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + f)) << f;
  SkinSpec skin{};
  qxSkinRead(u"\\My Documents\\QXDuvraUI\\DuvraUI.ini", &skin);
  EXPECT_EQ(std::u16string(skin.back), u"DuvraBack.bmp");
  EXPECT_EQ(skin.etched, 1);
  // A user's own skin file is left as it is.
  std::u16string path = write("[skin]\r\nszBack=mine.bmp\r\n");
  ASSERT_TRUE(qxDefaultSkinInstall());
  qxSkinRead(path.c_str(), &skin);
  EXPECT_EQ(std::u16string(skin.back), u"mine.bmp");
}

}  // namespace
