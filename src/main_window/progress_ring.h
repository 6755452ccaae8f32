#pragma once
#include <cstdint>
#include <vector>

namespace mail {
// The progress ring as straight RGBA pixels, `size` (held to 96..180) square:
// grey track, green arc clockwise from 12 o'clock, transparent elsewhere.
std::vector<std::uint8_t> draw_ring_rgba(int size, double percent);
}
