// The phone program's exported symbols: the picture decoder and keyboard-hook libraries call
// back into the program, so every function they take from it must be in the program's
// dynamic symbol table, or they fail to load; and the program exports nothing else of its
// own (a program exporting all its functions keeps them all and a large symbol table).
// Read here from the ELF files themselves, independently of the build step that lists them:
// a library's undefined symbol that none of its own shared libraries defines is one it
// takes from the program; a symbol the program exports that no library calls may only be
// one that a shared library of the program also defines (the linker exports those so the
// library binds to the program's copy).
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

struct DynamicSymbols {
  std::set<std::string> defined;    // global or weak, default or protected visibility
  std::set<std::string> undefined;  // global (a weak reference may stay unresolved)
  std::vector<std::string> needed;  // the shared libraries it names
  std::string error;
};

// Reads the dynamic symbol table and the needed libraries of a 64-bit ELF file, with every
// offset checked against the file's size.
DynamicSymbols ReadDynamic(const std::string& path) {
  DynamicSymbols out;
  auto fail = [&](const char* why) {
    out.error = path + ": " + why;
    return out;
  };
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  std::vector<char> bytes(file ? static_cast<size_t>(file.tellg()) : 0);
  file.seekg(0);
  if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) bytes.clear();
  auto fits = [&](uint64_t offset, uint64_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
  };
  Elf64_Ehdr header;
  if (!fits(0, sizeof header)) return fail("not readable");
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || !fits(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr)))
    return fail("not a 64-bit ELF file");
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  auto text = [&](const Elf64_Shdr& strings, uint64_t at) -> std::string {
    if (at >= strings.sh_size || !fits(strings.sh_offset, strings.sh_size)) return "";
    const char* begin = bytes.data() + strings.sh_offset + at;
    return std::string(begin, strnlen(begin, strings.sh_size - at));
  };
  for (const Elf64_Shdr& s : sections) {
    if ((s.sh_type != SHT_DYNSYM && s.sh_type != SHT_DYNAMIC) || s.sh_link >= sections.size() ||
        !fits(s.sh_offset, s.sh_size))
      continue;
    const Elf64_Shdr& strings = sections[s.sh_link];
    if (s.sh_type == SHT_DYNAMIC) {
      for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= s.sh_size; at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry;
        std::memcpy(&entry, bytes.data() + s.sh_offset + at, sizeof entry);
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_NEEDED) out.needed.push_back(text(strings, entry.d_un.d_val));
      }
      continue;
    }
    for (uint64_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= s.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + s.sh_offset + at, sizeof symbol);
      const int binding = ELF64_ST_BIND(symbol.st_info);
      const int visibility = ELF64_ST_VISIBILITY(symbol.st_other);
      std::string name = text(strings, symbol.st_name);
      if (name.empty() || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      if (symbol.st_shndx == SHN_UNDEF) {
        if (binding == STB_GLOBAL) out.undefined.insert(name);
      } else if (visibility == STV_DEFAULT || visibility == STV_PROTECTED) {
        out.defined.insert(name);
      }
    }
  }
  if (out.defined.empty() && out.undefined.empty()) out.error = path + ": no dynamic symbols";
  return out;
}

// The shared libraries an ELF file names, opened (with what they need) to look symbols up.
struct Libraries {
  std::vector<void*> handles;
  std::vector<std::string> failures;
  Libraries(const std::vector<std::string>& names, const std::string& besideDir) {
    for (const std::string& name : names) {
      void* h = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
      if (h == nullptr && !besideDir.empty()) h = dlopen((besideDir + "/" + name).c_str(), RTLD_LAZY | RTLD_LOCAL);
      if (h == nullptr) {
        const char* why = dlerror();
        failures.push_back(name + ": " + (why ? why : "not found"));
        continue;
      }
      handles.push_back(h);
    }
  }
  ~Libraries() {
    for (void* h : handles) dlclose(h);
  }
  bool Define(const std::string& symbol) const {
    for (void* h : handles)
      if (dlsym(h, symbol.c_str()) != nullptr) return true;
    return false;
  }
};

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

const char* const kCallers[] = {DUVRA_PICTURE_DECODER_LIBRARY, DUVRA_KEYHOOK_LIBRARY};

TEST(ProgramExports, TheProgramExportsWhatItsLibrariesCallAndNothingElseOfItsOwn) {
  const DynamicSymbols program = ReadDynamic(DUVRA_PROGRAM);
  ASSERT_TRUE(program.error.empty()) << program.error;
  std::set<std::string> called;
  for (const char* caller : kCallers) {
    if (*caller == '\0') continue;  // built without that library
    SCOPED_TRACE(caller);
    const DynamicSymbols library = ReadDynamic(caller);
    ASSERT_TRUE(library.error.empty()) << library.error;
    const Libraries own(library.needed, DirOf(caller));
    EXPECT_TRUE(own.failures.empty()) << own.failures.front();
    size_t fromProgram = 0;
    for (const std::string& symbol : library.undefined) {
      if (own.Define(symbol)) continue;
      ++fromProgram;
      called.insert(symbol);
      EXPECT_TRUE(program.defined.count(symbol)) << "the program does not export " << symbol
                                                 << ", which the library calls";
    }
    // Each library does call back into the program: its window or drawing functions.
    EXPECT_GT(fromProgram, 0u);
  }
  const Libraries programs(program.needed, DirOf(kCallers[1]));
  EXPECT_TRUE(programs.failures.empty()) << programs.failures.front();
  for (const std::string& symbol : program.defined) {
    if (called.count(symbol) || programs.Define(symbol)) continue;
    ADD_FAILURE() << "the program exports " << symbol << ", which none of its libraries calls";
  }
}

}  // namespace
