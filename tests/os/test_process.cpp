// Program entry and program start: arguments joined into one command line, and a
// started program gets the whole command line as its one argument, without a shell; the
// heaps handed back to the system.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "os/kernel/process.h"
#include "os/kernel/text.h"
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

// Resident pages of this process, from /proc/self/statm.
long ResidentPages() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = -1;
  statm >> size >> resident;
  return resident;
}

// Blocks freed below one that stays make free space the heap keeps resident by itself; the
// compaction hands it back. (The sanitizers' allocators keep their own heaps, which the
// system's compaction does not reach.)
TEST(Process, CompactAllHeapsHandsFreedHeapBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator holds the heap";
#else
  constexpr size_t kBlocks = 4096, kBlockSize = 2048;  // 8 MB in blocks the heap itself serves
  const long page_kb = sysconf(_SC_PAGESIZE) / 1024;
  std::vector<std::unique_ptr<char[]>> blocks;
  for (size_t i = 0; i < kBlocks; ++i) {
    blocks.emplace_back(new char[kBlockSize]);
    std::fill_n(blocks.back().get(), kBlockSize, static_cast<char>(i));
  }
  auto kept = std::make_unique<char[]>(kBlockSize);  // above them all, so the heap cannot shrink
  kept[0] = 1;
  blocks.clear();
  const long before = ResidentPages();
  CompactAllHeaps();
  const long after = ResidentPages();
  ASSERT_GT(before, 0);
  // Nearly all of the 8 MB freed goes back; allow for what other threads did meanwhile.
  EXPECT_GT((before - after) * page_kb, 6 * 1024) << before << " -> " << after << " pages";
  EXPECT_EQ(kept[0], 1);
#endif
}

// A zeroed block of pages: reading it costs nothing, only the pages written become resident,
// and the release hands them all back. (1 MB, below the size the system could serve as one
// huge page.)
TEST(Process, ZeroedPagesAreResidentOnlyWhereWrittenAndAllGoBack) {
  constexpr size_t kBytes = 1024 * 1024;
  const long page = sysconf(_SC_PAGESIZE);
  auto* block = static_cast<unsigned char*>(AllocZeroedPages(kBytes));
  ASSERT_NE(block, nullptr);
  const long base = ResidentPages();
  block[kBytes / 2] = 7;
  const long one_written = ResidentPages();
  EXPECT_LT((one_written - base) * page, 256 * 1024) << base << " -> " << one_written << " pages";
  std::fill_n(block, kBytes, static_cast<unsigned char>(1));
  const long all_written = ResidentPages();
  EXPECT_GE((all_written - base) * page, 900 * 1024) << base << " -> " << all_written << " pages";
  FreeZeroedPages(block, kBytes);
  const long released = ResidentPages();
  EXPECT_GE((all_written - released) * page, 900 * 1024) << all_written << " -> " << released << " pages";
  // A block made again where the last one was comes zeroed.
  block = static_cast<unsigned char*>(AllocZeroedPages(kBytes));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::count(block, block + kBytes, 0), static_cast<long>(kBytes));
  FreeZeroedPages(block, kBytes);
  FreeZeroedPages(nullptr, kBytes);  // ignored
  EXPECT_EQ(AllocZeroedPages(0), nullptr);
}

// Once a large block has been freed, the C library would serve blocks up to its size from the
// heap and keep their pages after they are freed; with the bound fixed, a freed 512 KB block
// goes back to the system at once.
TEST(Process, LargeBlocksGoBackWhenFreedAfterALargerOneWas) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator holds the heap";
#else
  FixLargeBlockBound();
  const long page = sysconf(_SC_PAGESIZE);
  {
    std::unique_ptr<char[]> larger(new char[4 * 1024 * 1024]);
    std::fill_n(larger.get(), 4 * 1024 * 1024, 'a');
    asm volatile("" : : "r"(larger.get()) : "memory");  // the block is made and freed
  }
  constexpr size_t kBytes = 512 * 1024;
  std::unique_ptr<char[]> block(new char[kBytes]);
  std::fill_n(block.get(), kBytes, 'b');
  asm volatile("" : : "r"(block.get()) : "memory");
  const long filled = ResidentPages();
  block.reset();
  const long freed = ResidentPages();
  EXPECT_GE((filled - freed) * page, 400 * 1024) << filled << " -> " << freed << " pages";
#endif
}
