/*
 * Replaces the test binary's global operator new and delete with versions that put a 16-byte size
 * header in front of every block. While metering is switched on, each allocation adds its size to
 * a running total, each free subtracts it, and the highest total reached is kept. AllocationMeter
 * sets total and peak to zero before turning metering on, its destructor turns it off, and Peak
 * reads the high mark.
 */
#include "allocation_meter.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Each block carries its size in front of it, so that a free can be counted without asking the
// allocator (which differs between systems); 16 bytes keep the block's alignment.
constexpr size_t kHeader = 16;

std::atomic<bool> gMetering{false};
std::atomic<int64_t> gHeld{0};
std::atomic<int64_t> gPeak{0};

void* Allocate(size_t size) noexcept {
    // The header is written even while metering is off, so Release can find the size of any block,
    // whenever it was made.
    auto* base = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!base) return nullptr;
    *reinterpret_cast<size_t*>(base) = size;
    if (gMetering.load(std::memory_order_relaxed)) {
        // fetch_add returns the total before this block, so adding size gives the total after it:
        // with 100 held and 32 asked for, held is 132.
        const int64_t held =
            gHeld.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
        int64_t peak = gPeak.load();
        // A failed compare_exchange_weak reloads peak with its current value, so the loop ends
        // once this thread stored held or another thread's larger peak already covers it; the peak
        // is never lowered.
        while (held > peak && !gPeak.compare_exchange_weak(peak, held)) {
        }
    }
    return base + kHeader;
}

void Release(void* p) noexcept {
    if (!p) return;
    // Steps back over the header that Allocate placed in front of the pointer it returned.
    unsigned char* base = static_cast<unsigned char*>(p) - kHeader;
    if (gMetering.load(std::memory_order_relaxed))
        gHeld.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(base)));
    std::free(base);
}

void* AllocateOrThrow(size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
// The size the caller passes is not used; the header's size is what gets subtracted.
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace vorlek::test {

AllocationMeter::AllocationMeter() {
    // Zeroed before metering starts, so the first counted allocation starts from an empty total.
    gHeld = 0;
    gPeak = 0;
    gMetering = true;
}

AllocationMeter::~AllocationMeter() { gMetering = false; }

size_t AllocationMeter::Peak() const { return static_cast<size_t>(gPeak.load()); }

}  // namespace vorlek::test
