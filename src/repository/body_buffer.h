#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace quarzel {

// The capacity a buffer of `capacity` bytes grows to when it must hold `needed` bytes: at least
// double, so that appending stays cheap, but never beyond `cap` (`needed` must not exceed it).
std::size_t next_capacity(std::size_t capacity, std::size_t needed, std::uint64_t cap);

// The bytes of a body received into memory, bounded by a cap that holds on what the buffer holds
// (its capacity), not only on what it was given: a body that runs up to the cap costs the cap.
class BodyBuffer
{
public:
  explicit BodyBuffer(std::uint64_t cap) : m_cap(cap) {}

  // Makes room for `bytes` in all at once, within the cap (an announced length, say).
  void reserve(std::uint64_t bytes);
  // Appends `piece`. Throws Error when the buffer would hold more than the cap.
  void append(std::string_view piece);

  std::string_view view() const { return {m_data.get(), m_size}; }
  std::size_t size() const { return m_size; }
  std::size_t capacity() const { return m_capacity; }

private:
  struct Free
  {
    void operator()(char* data) const { std::free(data); }
  };

  void grow_to(std::size_t capacity);

  std::unique_ptr<char, Free> m_data;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
  std::uint64_t m_cap;
};

} // namespace quarzel
