#include "counting_allocator.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

// The C library's allocator under its own names, so that the replacements
// below can forward to it.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Counting writes only into this fixed record: it must not allocate itself.
constexpr int kMaxSizes = 256;
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
std::atomic<int> g_releases{0};
std::atomic<int> g_size_count{0};
size_t g_sizes[kMaxSizes];
// The bytes asked for by every live block, kept in a fixed open-addressing
// table keyed by address (the C library's own block sizes vary with where a
// block was carved from, so they cannot show a leak to the byte).
constexpr size_t kSlotBits = 18;
constexpr size_t kSlots = size_t{1} << kSlotBits;
struct Slot {
  uintptr_t address;  // 0 empty, kGone a freed entry
  size_t size;
};
constexpr uintptr_t kGone = 1;
Slot g_slots[kSlots];
std::atomic_flag g_table_lock = ATOMIC_FLAG_INIT;
long long g_live_bytes = 0;

struct TableLock {
  TableLock() {
    while (g_table_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TableLock() { g_table_lock.clear(std::memory_order_release); }
};

size_t slot_of(uintptr_t address) {
  return static_cast<size_t>(((address >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
}

void* track_allocated(void* pointer, size_t size) {
  if (pointer == nullptr) return pointer;
  const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
  TableLock lock;
  size_t i = slot_of(address);
  for (size_t probes = 0; g_slots[i].address > kGone; ++probes, i = (i + 1) % kSlots) {
    if (probes == kSlots) abort();  // more live blocks than the table holds
  }
  g_slots[i] = {address, size};
  g_live_bytes += static_cast<long long>(size);
  return pointer;
}

void track_freed(void* pointer) {
  if (pointer == nullptr) return;
  const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
  TableLock lock;
  size_t i = slot_of(address);
  for (size_t probes = 0; probes < kSlots && g_slots[i].address != 0; ++probes, i = (i + 1) % kSlots) {
    if (g_slots[i].address == address) {
      g_live_bytes -= static_cast<long long>(g_slots[i].size);
      g_slots[i].address = kGone;
      return;
    }
  }
}

void count_allocation(size_t size) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  int slot = g_size_count.fetch_add(1, std::memory_order_relaxed);
  if (slot < kMaxSizes) g_sizes[slot] = size;
}

void count_release(void* pointer) {
  if (pointer != nullptr && g_counting.load(std::memory_order_relaxed)) {
    g_releases.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  count_allocation(size);
  return track_allocated(__libc_malloc(size), size);
}

void* calloc(size_t count, size_t size) {
  count_allocation(count * size);
  return track_allocated(__libc_calloc(count, size), count * size);
}

void* realloc(void* pointer, size_t size) {
  count_allocation(size);
  void* resized = __libc_realloc(pointer, size);
  // A failed reallocation (null for a nonzero size) leaves the old block.
  if (resized != nullptr || size == 0) {
    track_freed(pointer);
    track_allocated(resized, size);
  }
  return resized;
}

void free(void* pointer) {
  count_release(pointer);
  track_freed(pointer);
  __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size) {
  count_allocation(size);
  return track_allocated(__libc_memalign(alignment, size), size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  count_allocation(size);
  return track_allocated(__libc_memalign(alignment, size), size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  count_allocation(size);
  void* pointer = track_allocated(__libc_memalign(alignment, size), size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

}  // extern "C"

void* operator new(size_t size) {
  void* pointer = malloc(size);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return malloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return malloc(size); }
void operator delete(void* pointer) noexcept { free(pointer); }
void operator delete[](void* pointer) noexcept { free(pointer); }
void operator delete(void* pointer, size_t) noexcept { free(pointer); }
void operator delete[](void* pointer, size_t) noexcept { free(pointer); }

namespace lumo_test {

void start_counting_heap() {
  g_allocations = 0;
  g_releases = 0;
  g_size_count = 0;
  g_counting = true;
}

HeapCalls stop_counting_heap() {
  g_counting = false;
  HeapCalls calls;
  calls.allocations = g_allocations;
  calls.releases = g_releases;
  int recorded = g_size_count < kMaxSizes ? g_size_count.load() : kMaxSizes;
  calls.sizes.assign(g_sizes, g_sizes + recorded);
  return calls;
}

long long live_heap_bytes() {
  TableLock lock;
  return g_live_bytes;
}

}  // namespace lumo_test
