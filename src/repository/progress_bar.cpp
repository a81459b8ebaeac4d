/*
 * Draws a labelled bar on stderr as a count moves towards a fixed length. Construction decides
 * once whether stderr is a terminal and draws the starting bar, each advance redraws through the
 * same function, and destruction ends the line.
 */
#include "repository/progress_bar.h"

#include "platform/terminal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace quarzel {

namespace {

constexpr int k_bar_width = 36;

} // namespace

ProgressBar::ProgressBar(std::string label, std::uint64_t length)
    : m_label(std::move(label)), m_length(length), m_visible(platform::is_terminal(platform::Stream::error))
{
  draw();
}

ProgressBar::~ProgressBar()
{
  if (m_visible) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

void ProgressBar::advance(std::uint64_t steps)
{
  m_position = std::min(m_length, m_position + steps);
  draw();
}

void ProgressBar::draw()
{
  if (!m_visible) {
    return;
  }
  // A length of 0 counts as complete, which also avoids dividing by zero. Halfway gives 500, so
  // 500 * 36 / 1000 fills 18 cells and 50% is shown.
  const int permille = m_length == 0 ? 1000 : static_cast<int>(m_position * 1000 / m_length);
  // Redrawing only when the figure changes keeps a large download from writing thousands of lines.
  if (permille == m_drawn_permille) {
    return;
  }
  // The initial -1 matches no figure, so the first draw gets here.
  m_drawn_permille = permille;
  const int filled = permille * k_bar_width / 1000;
  const std::string line = fmt::format("\r{}  [{}{}] {:3}%",
                                       m_label,
                                       std::string(static_cast<std::size_t>(filled), '#'),
                                       std::string(static_cast<std::size_t>(k_bar_width - filled), '-'),
                                       permille / 10);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

} // namespace quarzel
