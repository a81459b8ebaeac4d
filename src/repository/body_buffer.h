#pragma once

#include <cstddef>
#include <cstdint>

namespace quarzel {

// The capacity a buffer of `capacity` bytes grows to when it must hold `needed` bytes: at least
// double, so that appending stays cheap, but never beyond `cap` (`needed` must not exceed it).
std::size_t next_capacity(std::size_t capacity, std::size_t needed, std::uint64_t cap);

} // namespace quarzel
