/*
 * Tallies file calls by kind across all threads, and apart from that those made while a write lock
 * is held by any thread. count() feeds both tallies; fileCalls() copies them out, and subtracting
 * an earlier copy gives the calls made between.
 */
#include "mdb/file_calls.h"

#include <atomic>

#include "mdb/file/call_count.h"

namespace mdb {
namespace {

std::atomic<std::uint64_t> totals[calls::kKinds];
std::atomic<std::uint64_t> locked[calls::kKinds];
std::atomic<int> writeLocks{0};
// A depth, not a flag: with two Uncounted nested it goes 1, 2, 1, and counting resumes at 0.
thread_local int uncounted = 0;

FileCallCounts read(const std::atomic<std::uint64_t> (&c)[calls::kKinds]) {
  auto at = [&](calls::Kind k) { return c[k].load(std::memory_order_relaxed); };
  return {at(calls::kRead), at(calls::kWrite), at(calls::kFlush),
          at(calls::kLock), at(calls::kName),  at(calls::kOther)};
}

}  // namespace

FileCallCounts FileCallCounts::operator-(const FileCallCounts& e) const {
  return {reads - e.reads, writes - e.writes, flushes - e.flushes,
          locks - e.locks, names - e.names,   other - e.other};
}

// Counters are loaded one by one, so calls made meanwhile may show in only part of the result.
FileCalls fileCalls() {
  return {read(totals), read(locked)};
}

namespace calls {

void count(Kind kind) {
  if (uncounted) return;
  totals[kind].fetch_add(1, std::memory_order_relaxed);
  if (writeLocks.load(std::memory_order_relaxed) > 0)
    locked[kind].fetch_add(1, std::memory_order_relaxed);
}

void writeLockTaken() {
  writeLocks.fetch_add(1, std::memory_order_relaxed);
}
void writeLockReleased() {
  writeLocks.fetch_sub(1, std::memory_order_relaxed);
}

Uncounted::Uncounted() {
  ++uncounted;
}
Uncounted::~Uncounted() {
  --uncounted;
}

}  // namespace calls
}  // namespace mdb
