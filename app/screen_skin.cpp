// Reading the section "skin" of the skin file: the four bitmap names, the etched flag and
// the five label colours.
#include <cstdio>
#include <string>

#include "app/screen.h"
#include "app/state.h"
#include "os/kernel/paths.h"
#include "platform/ini.h"

namespace {

const char16_t kSkinFolder[] = u"\\My Documents\\QXDuvraUI\\";
const char* const kSkinFiles[] = {"DuvraUI.ini", "DuvraBack.bmp", "DuvraButNum.bmp", "DuvraButOpt.bmp",
                                  "DuvraButLong.bmp"};

bool copy_file(const std::string& from, const std::string& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  FILE* out = std::fopen(to.c_str(), "wb");
  if (out == nullptr) {
    std::fclose(in);
    return false;
  }
  char buffer[8192];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) ok = ok && std::fwrite(buffer, 1, n, out) == n;
  ok = !std::ferror(in) && ok;
  std::fclose(in);
  return std::fclose(out) == 0 && ok;
}


// Reads one colour from its three numbers; the defaults stand only when the file or the
// section is missing (a key missing from the section reads as 0).
os::COLORREF read_colour(const char16_t* file, const char16_t* r_key, const char16_t* g_key,
                         const char16_t* b_key, int r, int g, int b) {
  qxIniReadInt(u"skin", r_key, &r, file);
  qxIniReadInt(u"skin", g_key, &g, file);
  qxIniReadInt(u"skin", b_key, &b, file);
  return os::RGB(static_cast<uint8_t>(r & 0xFF), static_cast<uint8_t>(g & 0xFF), static_cast<uint8_t>(b & 0xFF));
}

}  // namespace

void qxSkinRead(const char16_t* file, SkinSpec* out) {
  *out = SkinSpec{};
  qxIniReadString(u"skin", u"szBack", u"", out->back, file);
  qxIniReadString(u"skin", u"szButNum", u"", out->num, file);
  qxIniReadString(u"skin", u"szButOpt", u"", out->opt, file);
  qxIniReadString(u"skin", u"szButLong", u"", out->long_face, file);
  int etched = 0;
  qxIniReadInt(u"skin", u"bButEtched", &etched, file);
  out->etched = etched;
  out->number_colour = read_colour(file, u"szColorButNumR", u"szColorButNumG", u"szColorButNumB", 255, 255, 255);
  out->action_colour =
      read_colour(file, u"szColorButActionR", u"szColorButActionG", u"szColorButActionB", 255, 255, 0);
  out->info_colour = read_colour(file, u"szColorButInfoR", u"szColorButInfoG", u"szColorButInfoB", 0, 255, 0);
  out->normal_colour =
      read_colour(file, u"szColorButNormalR", u"szColorButNormalG", u"szColorButNormalB", 0, 255, 255);
  out->disabled_colour =
      read_colour(file, u"szColorButDsbldR", u"szColorButDsbldG", u"szColorButDsbldB", 96, 96, 96);
}

bool qxDefaultSkinInstall() {
  std::string folder = os::MapPath(std::u16string_view(kSkinFolder));
  if (folder.empty() || !os::MakeDirs(folder)) return false;
  std::string skin_file = os::MapPath(std::u16string(kSkinFolder) + u"DuvraUI.ini");
  if (FILE* f = std::fopen(skin_file.c_str(), "rb")) {
    std::fclose(f);
    return true;
  }
  std::string source = os::ExecutableDir() + "/../share/duvra/skin/";
  bool ok = true;
  // The skin file goes last and only after every bitmap, so a half-copied skin is
  // completed on the next start.
  for (int i = 4; i >= 1; --i) ok = copy_file(source + kSkinFiles[i], folder + "/" + kSkinFiles[i]) && ok;
  return ok && copy_file(source + kSkinFiles[0], folder + "/" + kSkinFiles[0]);
}

