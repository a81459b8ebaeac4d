#pragma once

#include "common/cli_output.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quarzel {

// What a bar is about: its label ("Installing version: 1.2.3"), and the short form a narrow
// terminal gets instead (the version alone).
struct ProgressTitle
{
  std::string label;
  std::string short_label;
};

// How a bar is drawn: fancy with colour, plain (no escape sequence at all) for NO_COLOR and a dumb
// terminal.
enum class BarStyle { fancy, plain };

// Everything one frame of the bar shows.
struct ProgressFrame
{
  std::uint64_t position = 0;
  // The whole size, when it is known: the percentage, the bar and the time left come with it.
  std::optional<std::uint64_t> length;
  // Bytes a second, once there is a measure of it.
  std::optional<double> rate;
};

// A size as the bar writes it: "512 B", "3.4 KiB", "12.0 MiB", "1.25 GiB".
std::string size_text(std::uint64_t bytes);

// One frame drawn to fit in `columns` columns (what is least needed goes first as they shrink:
// the bar, the time left, the rate, the long label), without the carriage return that starts it.
// The fancy style colours the bar; the text is never wider than `columns`.
std::string
progress_line(const ProgressTitle& title, const ProgressFrame& frame, int columns, BarStyle style);

// The rate of a transfer over its last few seconds, measured from positions taken at known times.
class RateMeter
{
public:
  using TimePoint = std::chrono::steady_clock::time_point;

  void add(TimePoint when, std::uint64_t position);
  // Bytes a second; none until half a second has been measured.
  std::optional<double> rate() const;

private:
  std::deque<std::pair<TimePoint, std::uint64_t>> m_samples;
};

// A one-line progress bar on the error stream, drawn only when that stream is a terminal (so that
// pipes and log captures stay clean), fitted to the terminal's width (asked again on a resize) and
// redrawn at most ten times a second. It counts from `start` (where a resumed transfer resumed),
// measures the rate from what arrives after, and is cleared when destroyed, or before any line
// that cli_output prints.
class ProgressBar : private TransientLine
{
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  ProgressBar(ProgressTitle title,
              std::optional<std::uint64_t> length,
              std::uint64_t start = 0,
              Clock clock = std::chrono::steady_clock::now);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Moves the bar on by `bytes` (it stops at its length).
  void advance(std::uint64_t bytes);
  std::uint64_t position() const { return m_position; }
  std::optional<std::uint64_t> length() const { return m_length; }
  // What the bar shows now (or would show, off a terminal).
  ProgressFrame frame() const { return {m_position, m_length, m_rate.rate()}; }

private:
  struct Terminal;

  // Takes the position in at most ten times a second (and `forced`, at once), drawing it.
  void take(bool forced);
  void clear() override;

  ProgressTitle m_title;
  std::optional<std::uint64_t> m_length;
  std::uint64_t m_position;
  Clock m_clock;
  RateMeter m_rate;
  std::unique_ptr<Terminal> m_terminal;
  std::optional<std::chrono::steady_clock::time_point> m_taken_at;
  bool m_on_screen = false;
};

} // namespace quarzel
