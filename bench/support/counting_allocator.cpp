// The global allocation functions, replaced by ones that count: each block carries its size in a header.
#include "counting_allocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// The total of the sizes callers asked for in blocks not yet freed. The headers are not counted.
std::atomic<long long> bytes_now{0};
std::atomic<long long> bytes_peak{0};
// The header is alignof(max_align_t) bytes, so the pointer handed out keeps malloc's alignment.
// Its first bytes hold the requested size. Where it is 16, a 100-byte request mallocs 116 bytes.
constexpr std::size_t header = alignof(std::max_align_t);

void* counted_allocate(std::size_t size) {
    void* block = std::malloc(size + header);
    if (block == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    // fetch_add returns the old total, so adding `size` again gives the total including this
    // block.
    const long long now = bytes_now.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long peak = bytes_peak.load();
    // On failure compare_exchange_weak reloads `peak`. The loop ends once the peak is at least
    // `now`, so racing threads leave the larger value.
    while (now > peak && !bytes_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + header;
}

void counted_free(void* p) {
    if (p == nullptr)
        return;
    // Steps back over the header to reach the size counted in at allocation.
    void* block = static_cast<char*>(p) - header;
    bytes_now.fetch_sub(static_cast<long long>(*static_cast<std::size_t*>(block)));
    std::free(block);
}

} // namespace

namespace vestrel::bench {

long long heap_bytes_now() {
    return bytes_now.load();
}

long long heap_bytes_peak() {
    return bytes_peak.load();
}

long long restart_heap_peak() {
    const long long now = bytes_now.load();
    bytes_peak.store(now);
    return now;
}

} // namespace vestrel::bench

void* operator new(std::size_t size) {
    return counted_allocate(size);
}
void* operator new[](std::size_t size) {
    return counted_allocate(size);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
// The sized forms ignore their size argument and use the one kept in the header.
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}
