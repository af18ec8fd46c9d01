// Core services under load: how long a SetEvent takes to wake its waiter, how many events
// threads pass between them when 2, 8 or 32 threads each wait on their own event, and a
// wait on 8 objects. Pairs of threads ping-pong: each waits on its own auto-reset event
// and then sets its partner's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "os/kernel/core.h"

namespace {

struct Pair {
  os::Handle a;
  os::Handle b;
  int rounds;
};

os::DWORD Partner(void* p) {
  auto* pair = static_cast<Pair*>(p);
  for (int i = 0; i < pair->rounds; ++i) {
    os::WaitForSingleObject(pair->b, os::INFINITE);
    os::SetEvent(pair->a);
  }
  return 0;
}

// One SetEvent, one wake of the partner, one SetEvent back and one wake here: a round trip
// is two signal-to-wake latencies.
void BM_SetEventWakeRoundTrip(benchmark::State& state) {
  constexpr int kRounds = 2000;
  for (auto _ : state) {
    Pair pair{os::CreateEvent(false, false), os::CreateEvent(false, false), kRounds};
    os::Handle thread = os::CreateThread(&Partner, &pair, nullptr, "partner");
    for (int i = 0; i < kRounds; ++i) {
      os::SetEvent(pair.b);
      os::WaitForSingleObject(pair.a, os::INFINITE);
    }
    os::WaitForSingleObject(thread, os::INFINITE);
    for (os::Handle h : {thread, pair.a, pair.b}) os::CloseHandle(h);
  }
  state.SetItemsProcessed(state.iterations() * kRounds);  // round trips per second
}
BENCHMARK(BM_SetEventWakeRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Player {
  os::Handle own;
  os::Handle other;
  int rounds;
  bool starts;
};

os::DWORD Play(void* p) {
  auto* player = static_cast<Player*>(p);
  if (player->starts) os::SetEvent(player->other);
  for (int i = 0; i < player->rounds; ++i) {
    os::WaitForSingleObject(player->own, os::INFINITE);
    if (!player->starts || i + 1 < player->rounds) os::SetEvent(player->other);
  }
  return 0;
}

// state.range(0) threads in pairs; every thread is woken `rounds` times.
void BM_EventsPerSecond(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr int kRounds = 2000;
  for (auto _ : state) {
    std::vector<os::Handle> events(threads);
    for (auto& e : events) e = os::CreateEvent(false, false);
    std::vector<Player> players(threads);
    for (int i = 0; i < threads; ++i) {
      const int partner = i ^ 1;
      players[i] = Player{events[i], events[partner], kRounds, (i & 1) == 0};
    }
    std::vector<os::Handle> handles;
    for (auto& p : players) handles.push_back(os::CreateThread(&Play, &p, nullptr, "player"));
    for (os::Handle h : handles) os::WaitForSingleObject(h, os::INFINITE);
    for (os::Handle h : handles) os::CloseHandle(h);
    for (os::Handle e : events) os::CloseHandle(e);
  }
  state.counters["events_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * threads * kRounds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventsPerSecond)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Multi {
  os::Handle objects[8];
  os::Handle reply;
  int rounds;
};

os::DWORD WaitMany(void* p) {
  auto* m = static_cast<Multi*>(p);
  for (int i = 0; i < m->rounds; ++i) {
    os::WaitForMultipleObjects(8, m->objects, false, os::INFINITE);
    os::SetEvent(m->reply);
  }
  return 0;
}

// A thread waits on 8 events; each round sets one of them (in turn) and waits for the reply.
void BM_WaitOnEightObjects(benchmark::State& state) {
  constexpr int kRounds = 2000;
  for (auto _ : state) {
    Multi m{};
    for (auto& o : m.objects) o = os::CreateEvent(false, false);
    m.reply = os::CreateEvent(false, false);
    m.rounds = kRounds;
    os::Handle thread = os::CreateThread(&WaitMany, &m, nullptr, "waitmany");
    for (int i = 0; i < kRounds; ++i) {
      os::SetEvent(m.objects[i % 8]);
      os::WaitForSingleObject(m.reply, os::INFINITE);
    }
    os::WaitForSingleObject(thread, os::INFINITE);
    os::CloseHandle(thread);
    for (auto& o : m.objects) os::CloseHandle(o);
    os::CloseHandle(m.reply);
  }
  state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_WaitOnEightObjects)->Unit(benchmark::kMillisecond)->UseRealTime();

// Uncontended: set and take an auto-reset event on one thread.
void BM_SetAndTakeUncontended(benchmark::State& state) {
  os::Handle e = os::CreateEvent(false, false);
  for (auto _ : state) {
    os::SetEvent(e);
    os::WaitForSingleObject(e, 0);
  }
  os::CloseHandle(e);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetAndTakeUncontended);

}  // namespace

BENCHMARK_MAIN();
