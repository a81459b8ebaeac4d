#pragma once

#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace quarzel {

// The failure of an Expected, made with unexpected(...).
template <typename E> struct Unexpected
{
  E error;
};

template <typename E> Unexpected<std::decay_t<E>> unexpected(E&& error)
{
  return {std::forward<E>(error)};
}

// The result of an operation whose caller handles the failure: a value, or why there is none.
// A small stand-in for std::expected, which not every compiler we build with offers yet; it keeps
// that interface's names so that moving over is a search and replace.
template <typename T, typename E = std::string> class Expected
{
public:
  Expected(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
  Expected(Unexpected<F> failure) : m_state(std::in_place_index<1>, std::move(failure.error))
  {
  }

  bool has_value() const { return m_state.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(m_state); }
  const T& value() const& { return std::get<0>(m_state); }
  T&& value() && { return std::get<0>(std::move(m_state)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(m_state); }

private:
  std::variant<T, E> m_state;
};

// An operation that gives nothing when it succeeds.
template <typename E> class Expected<void, E>
{
public:
  Expected() = default;
  template <typename F> Expected(Unexpected<F> failure) : m_failure(std::move(failure.error)), m_failed(true)
  {
  }

  bool has_value() const { return !m_failed; }
  explicit operator bool() const { return has_value(); }
  const E& error() const { return m_failure; }

private:
  E m_failure{};
  bool m_failed = false;
};

// The result of an OS call whose failure arrives as an error code: a clear code is success.
inline Expected<void, std::error_code> expected_from(std::error_code ec)
{
  if (ec) {
    return unexpected(ec);
  }
  return {};
}

} // namespace quarzel
