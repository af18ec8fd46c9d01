// INI and key:value reads over files with each line ending.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ini.h"
#include "tests/support/temp_root.h"

namespace {

// Binary mode lets "\r" and "\r\n" reach the disk unchanged, which the line-ending loops depend
// on. The stream is a temporary, so it is flushed and closed before the function returns and the
// reads that follow see the whole file.
void Write(const TempRoot& temp, const std::string& name, const std::string& body) {
  std::filesystem::create_directories(temp.root() + "/My Documents");
  std::ofstream(temp.root() + "/My Documents/" + name, std::ios::binary) << body;
}

// The ending follows the last line too, so the joined text closes with a terminator.
std::string Join(const char* const* lines, size_t n, const std::string& end) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += std::string(lines[i]) + end;
  return out;
}

TEST(Ini, ReadsWithEveryLineEnding) {
  const char* lines[] = {
      "; comment",
      "[other]",
      "appname=Wrong",
      " [main]",  // a blank before the bracket: not the section
      "[MAIN]",
      "appnames=Long",
      "appname = Phone Book \t",
      "outbound_proxy_port=5070",
      "outbound_proxy=proxy.example",
      "flag",
      "count= -42x",
      "junk=abc",
      "[next]",
      "later=1",
  };
  // A fresh TempRoot per pass keeps one ending's file from being read in the next pass.
  for (const std::string end : {"\r\n", "\n", "\r"}) {
    TempRoot temp;
    Write(temp, "skin.ini", Join(lines, sizeof lines / sizeof lines[0], end));
    // The file was written as "skin.ini", so this spelling also checks that file names match
    // without regard to case.
    const char16_t* path = u"\\My Documents\\SKIN.INI";
    // The result tells whether the section was found, not the key: a missing key still gives 1,
    // with the default in the buffer.
    const struct {
      const char16_t* key;
      int result;
      std::u16string value;
    } cases[] = {
        {u"appname", 1, u"Phone Book "},  // blanks inside and at the end of a value kept
        {u"app", 1, u"def"},              // a key is matched whole, never by prefix
        {u"appnames", 1, u"Long"},
        {u"APPNAME", 1, u"def"},          // keys keep their case
        {u"outbound_proxy", 1, u"proxy.example"},
        {u"flag", 1, u""},
        {u"later", 1, u"def"},            // the next section ends the search
    };
    for (const auto& c : cases) {
      char16_t out[QX_INI_VALUE];
      EXPECT_EQ(qxIniGetString(u"main", c.key, u"def", out, path, 0), c.result);
      EXPECT_EQ(std::u16string(out), c.value) << end.size();
    }
    // 7 is a marker that shows whether the call wrote to n. For "count= -42x" the leading blank is
    // skipped and the number ends at the "x", giving -42.
    int n = 7;
    EXPECT_EQ(qxIniReadInt(u"main", u"count", &n, path), 1);
    EXPECT_EQ(n, -42);
    EXPECT_EQ(qxIniReadInt(u"main", u"junk", &n, path), 1);
    EXPECT_EQ(n, 0);
    n = 7;
    EXPECT_EQ(qxIniReadInt(u"main", u"missing", &n, path), 1);
    EXPECT_EQ(n, 0);
    // Without the section n keeps its 7, whereas a key missing from a section that exists sets it
    // to 0.
    n = 7;
    EXPECT_EQ(qxIniReadInt(u"nosection", u"count", &n, path), 0);
    EXPECT_EQ(n, 7);
    char16_t out[QX_INI_VALUE];
    // Unlike the integer read, the string read fills its output with the default even when it
    // returns 0.
    EXPECT_EQ(qxIniReadString(u"nosection", u"appname", u"def", out, path), 0);
    EXPECT_EQ(std::u16string(out), u"def");
    EXPECT_EQ(qxIniReadString(u"main", u"appname", u"def", out, u"\\My Documents\\none.ini"), 0);
    EXPECT_EQ(std::u16string(out), u"def");
  }
}

TEST(Ini, LongLinesAndValuesAreCut) {
  TempRoot temp;
  Write(temp, "long.ini", "[s]\nk=" + std::string(400, 'v') + "\nnext=ok\n");
  char16_t out[QX_INI_VALUE];
  EXPECT_EQ(qxIniReadString(u"s", u"k", u"d", out, u"\\My Documents\\long.ini"), 1);
  // "k=" uses 2 of the 259 bytes, leaving 257 for the value. The rest of the long line is dropped
  // and not taken as a new line, so "next" is still found below.
  EXPECT_EQ(std::u16string(out), std::u16string(257, u'v'));  // 259 bytes of the line kept
  EXPECT_EQ(qxIniReadString(u"s", u"next", u"d", out, u"\\My Documents\\long.ini"), 1);
  EXPECT_EQ(std::u16string(out), u"ok");
  // A default longer than the buffer is cut too.
  EXPECT_EQ(qxIniReadString(u"s", u"none", std::u16string(300, u'd').c_str(), out,
                            u"\\My Documents\\long.ini"), 1);
  // 259 characters and the terminator need 260 elements in the caller's buffer.
  EXPECT_EQ(std::u16string(out).size(), 259u);
}

TEST(Ini, KeyValueFilesOfProvisioning) {
  for (const std::string end : {"\r\n", "\n", "\r"}) {
    TempRoot temp;
    // These files have no sections. The sample mixes quoted and bare values, with and without a
    // blank after the colon.
    Write(temp, "SIPDefault.cnf",
          "proxy1_address: \"10.0.0.1\"" + end + "proxy1_port:5060" + end + "user_name:" + end +
              "messages_uri: \"*97\"" + end + "outbound_proxy" + end);
    const char16_t* path = u"\\My Documents\\SIPDefault.cnf";
    char16_t out[QX_INI_VALUE];
    EXPECT_EQ(qxCnfGetString(u"proxy1_address", u"", out, path), 1);
    EXPECT_EQ(std::u16string(out), u"10.0.0.1");
    // "proxy1" begins two of the keys but equals neither, so the default comes back.
    EXPECT_EQ(qxCnfGetString(u"proxy1", u"none", out, path), 1);
    EXPECT_EQ(std::u16string(out), u"none");
    // A key with its colon but no value counts as set: the empty text wins over the default "x".
    EXPECT_EQ(qxCnfGetString(u"user_name", u"x", out, path), 1);
    EXPECT_EQ(std::u16string(out), u"");
    EXPECT_EQ(qxCnfGetString(u"messages_uri", u"", out, path), 1);
    EXPECT_EQ(std::u16string(out), u"*97");
    // A key without its ':' sets nothing (it would clear the value).
    EXPECT_EQ(qxCnfGetString(u"outbound_proxy", u"kept", out, path), 1);
    EXPECT_EQ(std::u16string(out), u"kept");
    int port = 0;
    // The integer read takes a null section for a key:value file.
    EXPECT_EQ(qxIniGetInt(nullptr, u"proxy1_port", &port, path, 1), 1);
    EXPECT_EQ(port, 5060);
  }
}

TEST(Ini, PathsOutsideTheRootAreNotOpened) {
  TempRoot temp;
  char16_t out[QX_INI_VALUE];
  // The caller sees the same outcome as for a missing file: 0, with the default copied out.
  EXPECT_EQ(qxIniReadString(u"s", u"k", u"d", out, u"\\..\\..\\etc\\passwd"), 0);
  EXPECT_EQ(std::u16string(out), u"d");
}

}  // namespace
