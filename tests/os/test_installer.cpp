// The package installer against packages made by the gcab tool (the normal case) and by
// libgcab directly (names the tool would not write: absolute, "..", drives).
#include <gtest/gtest.h>
#include <libgcab.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "os/shell/installer.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

int RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A package made with libgcab holding the given (name, contents) entries.
void MakeCab(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
  GCabCabinet* cabinet = gcab_cabinet_new();
  GCabFolder* folder = gcab_folder_new(GCAB_COMPRESSION_MSZIP);
  for (const auto& [name, data] : files) {
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    GCabFile* file = gcab_file_new_with_bytes(name.c_str(), bytes);
    ASSERT_TRUE(gcab_folder_add_file(folder, file, FALSE, nullptr, nullptr));
    g_object_unref(file);
    g_bytes_unref(bytes);
  }
  ASSERT_TRUE(gcab_cabinet_add_folder(cabinet, folder, nullptr));
  fs::create_directories(fs::path(path).parent_path());
  GFile* out = g_file_new_for_path(path.c_str());
  GFileOutputStream* stream = g_file_replace(out, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, nullptr);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(gcab_cabinet_write_simple(cabinet, G_OUTPUT_STREAM(stream), nullptr, nullptr,
                                        nullptr, nullptr));
  g_output_stream_close(G_OUTPUT_STREAM(stream), nullptr, nullptr);
  g_object_unref(stream);
  g_object_unref(out);
  g_object_unref(folder);
  g_object_unref(cabinet);
}

// Every regular file under the device root, relative to it.
std::vector<std::string> FilesUnder(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) found.push_back(fs::relative(e.path(), root).string());
  return found;
}

TEST(Installer, PackageFromGcabToolUnpacksIntoItsFoldersMatchedWithoutCase) {
  TempRoot temp;
  const std::string src = temp.root() + "/../src";
  WriteAll(src + "/Program Files/Duvra/duvra.txt", "new program");
  WriteAll(src + "/My Documents/QXDuvraUI/readme.txt", std::string(70000, 'x') + "end");
  // An installed tree whose folder names differ in case from the package's.
  WriteAll(temp.root() + "/program files/duvra/duvra.txt", "old program");
  const std::string cab = temp.root() + "/../pkg.cab";
  ASSERT_EQ(RunShell("cd '" + src + "' && gcab -c -z '" + cab +
                "' 'Program Files/Duvra/duvra.txt' 'My Documents/QXDuvraUI/readme.txt' >/dev/null"),
            0);

  std::string error;
  ASSERT_EQ(os::InstallCab(cab, &error), os::INSTALL_OK) << error;
  EXPECT_EQ(ReadAll(temp.root() + "/program files/duvra/duvra.txt"), "new program");
  EXPECT_EQ(ReadAll(temp.root() + "/My Documents/QXDuvraUI/readme.txt"),
            std::string(70000, 'x') + "end");
  EXPECT_FALSE(fs::exists(temp.root() + "/Program Files")) << "a second folder was made";
  // Nothing is left in the staging area.
  for (const auto& f : FilesUnder(temp.root())) EXPECT_EQ(f.find(".install-"), std::string::npos) << f;
}

TEST(Installer, NamesLeavingTheRootRefuseTheWholePackage) {
  const char* bad[] = {"\\Windows\\evil", "/etc/evil", "..\\evil", "a\\..\\..\\evil",
                       "a/../../evil", "C:\\evil", "a\x01" "b", ".."};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    TempRoot temp;
    const std::string cab = temp.root() + "/../bad.cab";
    MakeCab(cab, {{"Program Files\\Duvra\\good.txt", "good"}, {name, "evil"}});
    std::string error;
    EXPECT_EQ(os::InstallCab(cab, &error), os::INSTALL_BAD_NAME);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(FilesUnder(temp.root()).empty()) << "a file was written from a refused package";
    EXPECT_FALSE(fs::exists(temp.root() + "/../evil"));
  }
}

TEST(Installer, DamagedOrMissingPackageLeavesInstalledFilesAlone) {
  TempRoot temp;
  WriteAll(temp.root() + "/Program Files/Duvra/a.txt", "installed");
  const std::string cab = temp.root() + "/../pkg.cab";
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  MakeCab(cab, {{"Program Files\\Duvra\\a.txt", "replaced"}, {"Program Files\\Duvra\\b.bin", big}});
  const std::string whole = ReadAll(cab);
  struct Case { const char* what; std::string data; };
  const Case cases[] = {
      {"truncated", whole.substr(0, whole.size() * 2 / 3)},
      {"header only", whole.substr(0, 40)},
      {"empty", ""},
      {"not a cab", "MZ this is something else entirely"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(cab, c.data);
    std::string error;
    const os::InstallResult r = os::InstallCab(cab, &error);
    EXPECT_TRUE(r == os::INSTALL_NO_PACKAGE || r == os::INSTALL_DAMAGED) << r << " " << error;
    EXPECT_EQ(ReadAll(temp.root() + "/Program Files/Duvra/a.txt"), "installed");
    EXPECT_FALSE(fs::exists(temp.root() + "/Program Files/Duvra/b.bin"));
  }
  EXPECT_EQ(os::InstallCab(temp.root() + "/../missing.cab", nullptr), os::INSTALL_NO_PACKAGE);
  // The whole package still installs afterwards.
  WriteAll(cab, whole);
  EXPECT_EQ(os::InstallCab(cab, nullptr), os::INSTALL_OK);
  EXPECT_EQ(ReadAll(temp.root() + "/Program Files/Duvra/b.bin"), big);
}

// Every path is checked before anything moves: a folder, a link or another file of the
// package where a file goes, a file or a link where a folder goes, refuses the whole
// package, so the installed file the package would replace first is left as it was and
// nothing lands outside the device root through a link that is already there.
TEST(Installer, AConflictAnywhereRefusesThePackageBeforeAnythingMoves) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // after "a.txt"
    void (*prepare)(const std::string& root, const std::string& outside);
  };
  const Case cases[] = {
      {"a folder where the second file goes", {{"Program Files\\Duvra\\b.bin", "b"}},
       [](const std::string& root, const std::string&) { fs::create_directories(root + "/Program Files/Duvra/b.bin/x"); }},
      {"two files on one path", {{"program files\\duvra\\A.TXT", "twice"}},
       [](const std::string&, const std::string&) {}},
      {"a file of the package where another needs a folder", {{"Program Files\\Duvra\\a.txt\\inner", "x"}},
       [](const std::string&, const std::string&) {}},
      {"a file in the way of a folder", {{"Program Files\\Duvra\\sub\\c.txt", "c"}},
       [](const std::string& root, const std::string&) { WriteAll(root + "/Program Files/Duvra/sub", "a file"); }},
      {"a linked folder leading out", {{"Program Files\\Duvra\\out\\evil.txt", "evil"}},
       [](const std::string& root, const std::string& outside) {
         fs::create_directory_symlink(outside, root + "/Program Files/Duvra/out");
       }},
      {"a linked top folder leading out", {{"My Documents\\evil.txt", "evil"}},
       [](const std::string& root, const std::string& outside) {
         fs::create_directory_symlink(outside, root + "/My Documents");
       }},
      {"a link where a file goes", {{"Program Files\\Duvra\\link.txt", "evil"}},
       [](const std::string& root, const std::string& outside) {
         fs::create_symlink(outside + "/target.txt", root + "/Program Files/Duvra/link.txt");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot temp;
    const std::string root = temp.root();
    const std::string outside = root + "/../outside";
    WriteAll(outside + "/target.txt", "outside");
    WriteAll(root + "/Program Files/Duvra/a.txt", "installed");
    c.prepare(root, outside);
    std::vector<std::pair<std::string, std::string>> files = {{"Program Files\\Duvra\\a.txt", "replaced"}};
    files.insert(files.end(), c.files.begin(), c.files.end());
    const std::string cab = root + "/../pkg.cab";
    MakeCab(cab, files);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    std::vector<std::string> before = FilesUnder(root);
    std::string error;
    EXPECT_EQ(os::InstallCab(cab, &error), os::INSTALL_CONFLICT) << error;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadAll(root + "/Program Files/Duvra/a.txt"), "installed");
    EXPECT_EQ(FilesUnder(root), before);
    EXPECT_EQ(ReadAll(outside + "/target.txt"), "outside");
    EXPECT_FALSE(fs::exists(outside + "/evil.txt"));
  }
}

// A move that fails after others were made (here the last folder is another mount, so the
// file cannot be moved into it) undoes them: the file it replaced is back, the folder it
// made is gone, and the staging folder is removed. The installer program runs in a mount
// namespace of its own, as the updater starts it.
TEST(Installer, AFailedMoveUndoesTheMovesBeforeIt) {
  TempRoot temp;
  const std::string root = temp.root();
  const std::string elsewhere = root + "/../elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(root + "/Other");
  WriteAll(root + "/Program Files/Duvra/a.txt", "installed");
  // The file that cannot move sits between the two that can, so whichever order the
  // package lists them in, one move comes before the failure.
  MakeCab(root + "/Temp/pkg.cab", {{"Program Files\\Duvra\\a.txt", "replaced"},
                                   {"Other\\b.txt", "b"},
                                   {"Program Files\\Duvra\\new\\c.txt", "c"}});
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  const std::string program = std::string(DUVRA_BINARY_DIR) + "/bin/wceload";
  const int code = RunShell("unshare -m sh -c \"mount --make-rprivate / && mount --bind '" + elsewhere + "' '" +
                            root + "/Other' && '" + program + "' '\\\\Temp\\\\pkg.cab'\" 2>/dev/null");
  ASSERT_EQ(code, os::INSTALL_WRITE_FAILED) << "unshare and mount are needed, as root";
  EXPECT_EQ(ReadAll(root + "/Program Files/Duvra/a.txt"), "installed");
  EXPECT_FALSE(fs::exists(root + "/Program Files/Duvra/new"));
  EXPECT_FALSE(fs::exists(root + "/Other/b.txt"));
  EXPECT_FALSE(fs::exists(elsewhere + "/b.txt"));
  for (const auto& f : FilesUnder(root)) EXPECT_EQ(f.find(".install-"), std::string::npos) << f;
  EXPECT_TRUE(fs::is_empty(root + "/Temp") || FilesUnder(root + "/Temp") == std::vector<std::string>{"pkg.cab"});
}

TEST(Installer, ProgramTakesTheUpdaterCommandLines) {
  TempRoot temp;
  const std::string program = std::string(DUVRA_BINARY_DIR) + "/bin/wceload";
  struct Case { std::string args; bool deleted; };
  const Case cases[] = {
      {"'\"\\Temp\\pkg one.cab\" /delete 1'", true},
      {"'/noaskdest /noui /SilentInstall \\Temp\\pkg one.cab'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    MakeCab(temp.root() + "/Temp/pkg one.cab", {{"Windows\\note.txt", c.args}});
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ASSERT_EQ(RunShell("'" + program + "' " + c.args), 0);
    EXPECT_EQ(ReadAll(temp.root() + "/Windows/note.txt"), c.args);
    EXPECT_EQ(fs::exists(temp.root() + "/Temp/pkg one.cab"), !c.deleted);
  }
  MakeCab(temp.root() + "/Temp/bad.cab", {{"..\\x", "x"}});
  EXPECT_EQ(RunShell("'" + program + "' '\\Temp\\bad.cab' 2>/dev/null"), os::INSTALL_BAD_NAME);
  EXPECT_TRUE(fs::exists(temp.root() + "/Temp/bad.cab"));
  EXPECT_NE(RunShell("'" + program + "' 2>/dev/null"), 0);
}

}  // namespace
