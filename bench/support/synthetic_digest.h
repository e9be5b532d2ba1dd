#pragma once
// Digests for the benchmarks' made-up accounts: 32 lower-case hexadecimal digits, different for every n.

#include <cstdint>
#include <string>

namespace vestrel::bench {

inline std::string hex_digest(std::uint64_t n) {
    static const char hex[] = "0123456789abcdef";
    std::string out(32, '0');
    const std::uint64_t a = n * 0x9E3779B97F4A7C15ULL + 1, b = (n + 7) * 0xC2B2AE3D27D4EB4FULL;
    for (std::size_t i = 0; i < 16; ++i) {
        out[i] = hex[(a >> (i * 4)) & 15];
        out[16 + i] = hex[(b >> (i * 4)) & 15];
    }
    return out;
}

} // namespace vestrel::bench
