// Registry reads beside a plain SQLite select of the same row, so the cost of the registry
// layer (path normalisation, UTF-16 conversion, the lock) shows against SQLite itself.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "os/kernel/paths.h"
#include "os/registry/registry.h"

namespace {

// The fixture writes both values under this key. PlainSelect repeats it as narrow text, so change
// the two together.
constexpr const char16_t* kPath = u"SOFTWARE\\Zenvaro\\Duvra";

// A private device root with one DWORD and one text value.
struct Fixture {
  std::string dir;
  Fixture() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/duvra-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
      std::perror("bench_registry: no temporary folder");
      std::abort();
    }
    dir = made;
    ::setenv("DUVRA_ROOT", dir.c_str(), 1);
    os::RegSetDword(os::HKEY_CURRENT_USER, kPath, u"dwSIPport", 5060);
    os::RegSetString(os::HKEY_CURRENT_USER, kPath, u"szSIPproxy", u"proxy.example.com");
  }
  // The registry is closed before its folder is deleted. The error_code overload keeps a failed
  // removal from throwing out of the destructor.
  ~Fixture() {
    os::RegClose();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Built by whichever benchmark runs first and destroyed at program exit, so all of them share one
// folder, even when a filter selects only the SQLite runs. Callers fetch it before their loop to
// keep the set-up untimed.
Fixture& TheFixture() {
  static Fixture f;
  return f;
}

void BM_RegistryDword(benchmark::State& state) {
  TheFixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(os::RegGetDword(os::HKEY_CURRENT_USER, kPath, u"dwSIPport", 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistryDword);

void BM_RegistryText(benchmark::State& state) {
  TheFixture();
  char16_t buf[260];
  for (auto _ : state) {
    // Both are passed by address and the call may change them, so they are set afresh each round;
    // size starts at 520 bytes, the full buffer.
    os::DWORD kind = 0, size = sizeof buf;
    benchmark::DoNotOptimize(
        os::RegQueryValue(os::HKEY_CURRENT_USER, kPath, u"szSIPproxy", &kind, buf, &size));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistryText);

// The same row read straight from the same file with a prepared statement.
void PlainSelect(benchmark::State& state, const char* name) {
  const Fixture& f = TheFixture();
  sqlite3* db = nullptr;
  // Opening and preparing happen once, before the loop, so a round costs only the binds, the step,
  // the copy and the reset.
  sqlite3_open_v2((f.dir + "/registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT kind, data FROM vals WHERE root=?1 AND path=?2 AND name=?3", -1,
                     &st, nullptr);
  // Path and name must equal the text stored in the row. Otherwise the step finds nothing and the
  // loop times a failed lookup.
  const char* path = "SOFTWARE\\Zenvaro\\Duvra";
  uint8_t buf[520];
  for (auto _ : state) {
    sqlite3_bind_int64(st, 1, os::HKEY_CURRENT_USER);
    // SQLITE_STATIC makes SQLite use the caller's text without copying it, so path and name must
    // stay valid while bound.
    sqlite3_bind_text(st, 2, path, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, name, -1, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW) {
      const int n = sqlite3_column_bytes(st, 1);
      std::memcpy(buf, sqlite3_column_blob(st, 1), n < 520 ? n : 520);
    }
    // Must follow the copy, because it ends the life of the column pointer. Without it the binds
    // of the next round would be refused.
    sqlite3_reset(st);
    benchmark::DoNotOptimize(buf);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
void BM_SqliteDword(benchmark::State& state) { PlainSelect(state, "dwSIPport"); }
void BM_SqliteText(benchmark::State& state) { PlainSelect(state, "szSIPproxy"); }
BENCHMARK(BM_SqliteDword);
BENCHMARK(BM_SqliteText);

}  // namespace

BENCHMARK_MAIN();
