#pragma once

#include "common/logging.h"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quarzel::test {

// One captured log line: its level name ("debug", "info", "warning", "error") and its message.
struct LogLine
{
  std::string level;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

// Captures every line that quarzel::logger() writes, at debug level and above, while it lives.
// The logger's level and sinks are restored when it goes.
class LogCapture
{
public:
  LogCapture() : m_sink(std::make_shared<Sink>()), m_previous_level(logger().level())
  {
    logger().sinks().push_back(m_sink);
    logger().set_level(spdlog::level::debug);
  }
  ~LogCapture()
  {
    auto& sinks = logger().sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
    logger().set_level(m_previous_level);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const
  {
    std::lock_guard<std::mutex> guard(m_sink->lines_mutex);
    return m_sink->lines;
  }
  // The messages only, in order.
  std::vector<std::string> messages() const
  {
    std::vector<std::string> result;
    for (const auto& line : lines()) {
      result.push_back(line.message);
    }
    return result;
  }
  void clear()
  {
    std::lock_guard<std::mutex> guard(m_sink->lines_mutex);
    m_sink->lines.clear();
  }

private:
  struct Sink : spdlog::sinks::base_sink<std::mutex>
  {
    mutable std::mutex lines_mutex;
    std::vector<LogLine> lines;

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
      const auto level = spdlog::level::to_string_view(msg.level);
      std::lock_guard<std::mutex> guard(lines_mutex);
      lines.push_back(
          {std::string(level.data(), level.size()), std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };

  std::shared_ptr<Sink> m_sink;
  spdlog::level::level_enum m_previous_level;
};

} // namespace quarzel::test
