#pragma once

#include <cstdint>
#include <string>

namespace quarzel {

// A terminal progress bar on the error stream, drawn only when that stream is a terminal, so that
// pipes and log captures stay clean. Closed (the line finished) when destroyed.
class ProgressBar
{
public:
  ProgressBar(std::string label, std::uint64_t length);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Moves the bar on by `steps` (it stops at its length).
  void advance(std::uint64_t steps);
  std::uint64_t position() const { return m_position; }
  std::uint64_t length() const { return m_length; }

private:
  void draw();

  std::string m_label;
  std::uint64_t m_length;
  std::uint64_t m_position = 0;
  bool m_visible;
  int m_drawn_permille = -1;
};

} // namespace quarzel
