// Program entry and program start: arguments joined into one command line, and a
// started program gets the whole command line as its one argument, without a shell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "os/process.h"
#include "os/text.h"
#include "tests/support/temp_root.h"

using namespace os;

TEST(Process, ArgumentsAreJoinedWithBlanks) {
  const char* argv[] = {"duvra", "-i", "555", "1234"};
  EXPECT_EQ(JoinCommandLine(4, argv), u"-i 555 1234");
  const char* none[] = {"duvra"};
  EXPECT_EQ(JoinCommandLine(1, none), u"");
}

TEST(Process, StartedProgramGetsTheWholeLineAsOneArgument) {
  TempRoot root;
  // A script that writes its argument count and first argument: "$#" and "$1".
  std::string script = root.root() + "/show.sh";
  std::string out = root.root() + "/out.txt";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << out << "'\nexit 3\n";
  }
  chmod(script.c_str(), 0700);
  PROCESS_INFORMATION pi;
  // Shell characters in the line stay text: no shell sees it.
  ASSERT_TRUE(CreateProcess(Widen(script).c_str(), u"-a -c ZenvaroDuvra; echo x", &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 3u);
  std::ifstream f(out);
  std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "1|-a -c ZenvaroDuvra; echo x");
  EXPECT_FALSE(CreateProcess(u"\\Windows\\missing.exe", u"", &pi));
}
