/*
 * Routes the global operator new and delete forms through a few helpers over malloc,
 * posix_memalign and free, which keep three process-wide atomic counters. Successful allocations
 * pass through Counted on their way out, and deletes pass through Release. Both measure a block
 * with malloc_usable_size, so the figures are what malloc really set aside, which can exceed the
 * size asked for.
 */
#include "tests/support/alloc_probe.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> g_allocated{0};
std::atomic<std::int64_t> g_live{0};
std::atomic<std::uint64_t> g_largest{0};

void* Counted(void* p) {
  const std::size_t size = ::malloc_usable_size(p);
  g_allocated.fetch_add(size, std::memory_order_relaxed);
  g_live.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once another thread has stored a larger
  // block: with size 100 and seen 64, a concurrent 200 makes seen 200 and stays.
  std::uint64_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  return p;
}

void* TryAllocate(std::size_t size) noexcept {
  // malloc(0) may return null, which Allocate would take for exhausted memory and throw; asking
  // for one byte avoids that.
  void* p = std::malloc(std::max<std::size_t>(size, 1));
  return p != nullptr ? Counted(p) : nullptr;
}

void* TryAllocateAligned(std::size_t size, std::align_val_t align) noexcept {
  void* p = nullptr;
  // posix_memalign refuses alignments below the size of a pointer, so with 8-byte pointers a
  // request for 4 becomes 8.
  const std::size_t alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
  if (::posix_memalign(&p, alignment, std::max<std::size_t>(size, 1)) != 0) return nullptr;
  return Counted(p);
}

void* Allocate(std::size_t size) {
  if (void* p = TryAllocate(size)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  if (void* p = TryAllocateAligned(size, align)) return p;
  throw std::bad_alloc();
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  // Measured before the free, while the block is still valid; the amount matches what Counted
  // added.
  g_live.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

namespace brd_test {

AllocCounts AllocNow() {
  // Three separate loads: an allocation on another thread in between can show in one figure and
  // not another.
  return {g_allocated.load(), g_live.load(), g_largest.load()};
}

void ResetLargestAlloc() { g_largest.store(0); }

}  // namespace brd_test

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return TryAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return TryAllocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return TryAllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return TryAllocateAligned(size, align);
}
// Size and alignment arguments can be ignored below, as free takes blocks from malloc and
// posix_memalign alike.
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
