#pragma once
// The heap a benchmark holds, counted. A benchmark that links the vestrel_counting_allocator object library
// (counting_allocator.cpp) replaces the global allocation functions with ones that keep the bytes held now
// and their peak.

namespace vestrel::bench {

// Bytes allocated and not yet freed.
long long heap_bytes_now();

// The most bytes held at once since the start or since the last restart_heap_peak.
long long heap_bytes_peak();

// Starts the peak afresh from the bytes held now, and returns them: a measurement's baseline.
long long restart_heap_peak();

} // namespace vestrel::bench
