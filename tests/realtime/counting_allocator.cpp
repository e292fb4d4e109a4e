#include "counting_allocator.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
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
std::atomic<int> g_live_blocks{0};
size_t g_sizes[kMaxSizes];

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

// A block that came into being (+1) or went (-1) while counting.
void count_block(int change) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_live_blocks.fetch_add(change, std::memory_order_relaxed);
  }
}

void* count_new_block(void* pointer) {
  if (pointer != nullptr) count_block(+1);
  return pointer;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  count_allocation(size);
  return count_new_block(__libc_malloc(size));
}

void* calloc(size_t count, size_t size) {
  count_allocation(count * size);
  return count_new_block(__libc_calloc(count, size));
}

void* realloc(void* pointer, size_t size) {
  count_allocation(size);
  void* moved = __libc_realloc(pointer, size);
  if (pointer == nullptr) {
    count_new_block(moved);
  } else if (size == 0 && moved == nullptr) {
    count_block(-1);  // the C library's realloc to 0 bytes frees
  }
  return moved;
}

void free(void* pointer) {
  count_release(pointer);
  if (pointer != nullptr) count_block(-1);
  __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size) {
  count_allocation(size);
  return count_new_block(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) {
  count_allocation(size);
  return count_new_block(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  count_allocation(size);
  void* pointer = count_new_block(__libc_memalign(alignment, size));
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
  g_live_blocks = 0;
  g_counting = true;
}

HeapCalls stop_counting_heap() {
  g_counting = false;
  HeapCalls calls;
  calls.allocations = g_allocations;
  calls.releases = g_releases;
  calls.live_blocks = g_live_blocks;
  int recorded = g_size_count < kMaxSizes ? g_size_count.load() : kMaxSizes;
  calls.sizes.assign(g_sizes, g_sizes + recorded);
  return calls;
}

}  // namespace lumo_test
