#include "repository/body_buffer.h"

#include "platform/errors.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace quarzel {

namespace {

constexpr std::size_t k_first_capacity = 64 * 1024;

} // namespace

std::size_t next_capacity(std::size_t capacity, std::size_t needed, std::uint64_t cap)
{
  const std::uint64_t doubled = std::max<std::uint64_t>(capacity, k_first_capacity / 2) * 2;
  return static_cast<std::size_t>(std::min(std::max<std::uint64_t>(needed, doubled), cap));
}

void BodyBuffer::reserve(std::uint64_t bytes)
{
  if (bytes > m_capacity) {
    grow_to(static_cast<std::size_t>(std::min(bytes, m_cap)));
  }
}

void BodyBuffer::append(std::string_view piece)
{
  const std::size_t needed = m_size + piece.size();
  if (needed > m_cap) {
    throw Error("the body exceeds " + std::to_string(m_cap) + " bytes");
  }
  if (needed > m_capacity) {
    grow_to(next_capacity(m_capacity, needed, m_cap));
  }
  if (!piece.empty()) {
    std::memcpy(m_data.get() + m_size, piece.data(), piece.size());
  }
  m_size = needed;
}

// realloc, not a fresh block and a copy: a large block lives in its own mapping, which the C
// library moves to its new size without copying, so the old and the new buffer never both hold
// the body.
void BodyBuffer::grow_to(std::size_t capacity)
{
  if (capacity <= m_capacity) {
    return;
  }
  char* grown = static_cast<char*>(std::realloc(m_data.get(), capacity));
  if (grown == nullptr) {
    throw std::bad_alloc();
  }
  static_cast<void>(m_data.release());
  m_data.reset(grown);
  m_capacity = capacity;
}

} // namespace quarzel
