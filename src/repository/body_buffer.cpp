/*
 * Chooses how far a buffer grows.
 */
#include "repository/body_buffer.h"

#include <algorithm>

namespace quarzel {

namespace {

constexpr std::size_t k_first_capacity = 64 * 1024;

} // namespace

std::size_t next_capacity(std::size_t capacity, std::size_t needed, std::uint64_t cap)
{
  // Half the first capacity, doubled, makes an empty buffer ask for 65536 bytes; 100000 becomes
  // 200000.
  const std::uint64_t doubled = std::max<std::uint64_t>(capacity, k_first_capacity / 2) * 2;
  return static_cast<std::size_t>(std::min(std::max<std::uint64_t>(needed, doubled), cap));
}

} // namespace quarzel
