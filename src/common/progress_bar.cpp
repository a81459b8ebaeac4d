#include "common/progress_bar.h"

#include "platform/system_info.h"
#include "platform/terminal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

namespace quarzel {

namespace {

using namespace std::chrono_literals;

constexpr auto k_redraw_interval = 100ms;
// The rate is measured over this much of the recent past, so that it follows a changing pace.
constexpr auto k_rate_window = 5s;
constexpr auto k_rate_minimum = 500ms;
constexpr std::size_t k_bar_min = 8;
constexpr std::size_t k_bar_max = 50;
constexpr int k_default_columns = 80;
constexpr double k_kib = 1024.0;

struct SizeUnit
{
  const char* name;
  double divisor;
  int decimals;
};

constexpr SizeUnit k_units[] = {
    {"B", 1.0, 0},
    {"KiB", k_kib, 1},
    {"MiB", k_kib* k_kib, 1},
    {"GiB", k_kib* k_kib* k_kib, 2},
};

// The unit a size is written in: the largest in which it is at least 1 (rounded, so that 1023.99
// KiB is written as 1.0 MiB, never as 1024.0 KiB).
const SizeUnit& unit_of(double bytes)
{
  const SizeUnit* chosen = &k_units[0];
  for (const SizeUnit& unit : k_units) {
    if (bytes >= unit.divisor * (1.0 - 0.05 / k_kib)) {
      chosen = &unit;
    }
  }
  return *chosen;
}

std::string number_in(double bytes, const SizeUnit& unit)
{
  return fmt::format("{:.{}f}", bytes / unit.divisor, unit.decimals);
}

std::string rate_text(double rate)
{
  const SizeUnit& unit = unit_of(rate);
  return number_in(rate, unit) + " " + unit.name + "/s";
}

// "12.3/29.1 MiB": the position in the unit of the whole.
std::string bytes_text(const ProgressFrame& frame)
{
  if (!frame.length) {
    return size_text(frame.position);
  }
  const SizeUnit& unit = unit_of(static_cast<double>(*frame.length));
  return number_in(static_cast<double>(frame.position), unit) + "/" +
         number_in(static_cast<double>(*frame.length), unit) + " " + unit.name;
}

std::string time_left_text(const ProgressFrame& frame)
{
  if (!frame.length || !frame.rate || *frame.rate <= 0) {
    return {};
  }
  const double seconds = static_cast<double>(*frame.length - frame.position) / *frame.rate;
  // Beyond four days the figure says nothing a user can use.
  if (seconds > 99.0 * 3600) {
    return {};
  }
  const auto whole = static_cast<long>(seconds + 0.5);
  if (whole >= 3600) {
    return fmt::format("ETA {}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return fmt::format("ETA {}:{:02}", whole / 60, whole % 60);
}

unsigned percent_of(const ProgressFrame& frame)
{
  if (*frame.length == 0) {
    return 100;
  }
  return static_cast<unsigned>(static_cast<double>(frame.position) * 100.0 /
                               static_cast<double>(*frame.length));
}

std::string bar_text(const ProgressFrame& frame, std::size_t width, BarStyle style)
{
  const std::size_t filled =
      *frame.length == 0
          ? width
          : static_cast<std::size_t>(static_cast<double>(width) * static_cast<double>(frame.position) /
                                     static_cast<double>(*frame.length));
  const std::string done(filled, '#');
  const std::string rest(width - filled, '-');
  if (style == BarStyle::fancy && filled > 0) {
    return "[\033[32m" + done + "\033[0m" + rest + "]";
  }
  return "[" + done + rest + "]";
}

// One way of laying the frame out: the label it takes, whether a bar follows the percentage, and
// the fields after the label.
struct Layout
{
  bool long_label;
  bool bar;
  std::vector<std::string> fields;
};

// Joins the fields with spaces, leaving out empty ones; `bar` goes after the second field.
std::string joined(const std::vector<std::string>& fields, const std::string& bar)
{
  std::string line = fields.front();
  for (std::size_t i = 1; i < fields.size(); ++i) {
    if (!fields[i].empty()) {
      line += " " + fields[i];
    }
    if (i == 1 && !bar.empty()) {
      line += " " + bar;
    }
  }
  return line;
}

} // namespace

std::string size_text(std::uint64_t bytes)
{
  const SizeUnit& unit = unit_of(static_cast<double>(bytes));
  return number_in(static_cast<double>(bytes), unit) + " " + unit.name;
}

std::string progress_line(const ProgressTitle& title, const ProgressFrame& frame, int columns, BarStyle style)
{
  // The last column is left free: a terminal that wraps as soon as it is written to would push
  // every frame onto a line of its own.
  const std::size_t room = static_cast<std::size_t>(std::max(columns - 1, 1));
  const std::string bytes = bytes_text(frame);
  const std::string rate = frame.rate ? rate_text(*frame.rate) : std::string();
  const std::string percent = frame.length ? fmt::format("{:3}%", percent_of(frame)) : std::string();
  const std::string left = time_left_text(frame);
  const bool bar_possible = frame.length.has_value();
  // From the most to the least: the bar goes first, then the long label, then the time left and the
  // rate, then the size.
  const std::vector<Layout> layouts = {
      {true, bar_possible, {percent, bytes, rate, left}},
      {true, false, {percent, bytes, rate, left}},
      {false, bar_possible, {percent, bytes, rate, left}},
      {false, false, {percent, bytes, rate, left}},
      {false, false, {percent, bytes, rate}},
      {false, false, {percent, bytes}},
      {false, false, {percent}},
  };
  std::string shortest;
  for (const Layout& layout : layouts) {
    std::vector<std::string> fields{layout.long_label ? title.label : title.short_label};
    fields.insert(fields.end(), layout.fields.begin(), layout.fields.end());
    const std::string text = joined(fields, {});
    if (layout.bar) {
      const std::size_t framing = 3; // " [" and "]"
      if (text.size() + framing + k_bar_min <= room) {
        const std::size_t width = std::min(room - text.size() - framing, k_bar_max);
        return joined(fields, bar_text(frame, width, style));
      }
      continue;
    }
    if (text.size() <= room) {
      return text;
    }
    shortest = text;
  }
  return shortest.substr(0, room);
}

void RateMeter::add(TimePoint when, std::uint64_t position)
{
  m_samples.emplace_back(when, position);
  // One sample older than the window stays, so that the window is measured whole.
  while (m_samples.size() > 2 && when - m_samples[1].first >= k_rate_window) {
    m_samples.pop_front();
  }
}

std::optional<double> RateMeter::rate() const
{
  if (m_samples.size() < 2) {
    return std::nullopt;
  }
  const auto& [first_time, first_position] = m_samples.front();
  const auto& [last_time, last_position] = m_samples.back();
  const auto elapsed = last_time - first_time;
  if (elapsed < k_rate_minimum || last_position < first_position) {
    return std::nullopt;
  }
  return static_cast<double>(last_position - first_position) / std::chrono::duration<double>(elapsed).count();
}

// The error stream's terminal, as the bar draws on it.
struct ProgressBar::Terminal
{
  BarStyle style = BarStyle::plain;
  int columns = k_default_columns;
  platform::TerminalResizeWatch resize_watch;
  // The columns of the frame on the screen, which a plain frame overwrites with spaces.
  std::size_t drawn = 0;

  Terminal()
  {
    const auto term = platform::get_env("TERM");
    const bool plain = platform::get_env("NO_COLOR") || (term && *term == "dumb") ||
                       !platform::supports_colour(platform::Stream::error);
    style = plain ? BarStyle::plain : BarStyle::fancy;
    refit();
  }

  void refit() { columns = platform::terminal_columns(platform::Stream::error).value_or(k_default_columns); }

  void write(const std::string& text)
  {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

  std::size_t room() const { return static_cast<std::size_t>(std::max(columns - 1, 1)); }

  void draw(const std::string& line)
  {
    std::string text = "\r" + line;
    if (style == BarStyle::fancy) {
      text += "\033[K";
    } else {
      // A plain frame holds no escape sequence: what a longer one before it left is overwritten.
      const std::size_t target = std::min(drawn, room());
      if (target > line.size()) {
        text.append(target - line.size(), ' ');
      }
      drawn = std::max(line.size(), target);
    }
    write(text);
  }

  void wipe()
  {
    if (style == BarStyle::fancy) {
      // The whole line, then back to its start: the next line's text follows the carriage return
      // directly, as a reader that splits the output into lines expects.
      write("\033[2K\r");
    } else {
      write("\r" + std::string(std::min(drawn, room()), ' ') + "\r");
    }
    drawn = 0;
  }
};

ProgressBar::ProgressBar(ProgressTitle title,
                         std::optional<std::uint64_t> length,
                         std::uint64_t start,
                         Clock clock)
    : m_title(std::move(title)), m_length(length), m_position(length ? std::min(start, *length) : start),
      m_clock(std::move(clock))
{
  if (platform::is_terminal(platform::Stream::error)) {
    m_terminal = std::make_unique<Terminal>();
  }
  take(true);
}

ProgressBar::~ProgressBar()
{
  clear();
}

void ProgressBar::advance(std::uint64_t bytes)
{
  const bool was_complete = m_length && m_position == *m_length;
  m_position = m_length ? std::min(*m_length, m_position + bytes) : m_position + bytes;
  // The whole is shown as it completes, whatever the pace: what follows (verification,
  // unpacking) may keep the frame on the screen a while.
  take(!was_complete && m_length && m_position == *m_length);
}

void ProgressBar::take(bool forced)
{
  const auto now = m_clock();
  if (!forced && m_taken_at && now - *m_taken_at < k_redraw_interval) {
    return;
  }
  m_taken_at = now;
  m_rate.add(now, m_position);
  if (!m_terminal) {
    return;
  }
  if (m_terminal->resize_watch.resized()) {
    m_terminal->refit();
  }
  m_terminal->draw(progress_line(m_title, frame(), m_terminal->columns, m_terminal->style));
  m_on_screen = true;
  show_transient_line(this);
}

void ProgressBar::clear()
{
  if (!m_on_screen) {
    return;
  }
  m_terminal->wipe();
  m_on_screen = false;
  show_transient_line(nullptr);
}

} // namespace quarzel
