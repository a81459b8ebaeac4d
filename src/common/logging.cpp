#include "common/logging.h"

#include "common/errors.h"
#include "common/options.h"
#include "common/text.h"
#include "platform/files.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace quarzel {

namespace {

// Appends each formatted line with one write() on a descriptor opened O_APPEND, so that the
// bootstrap and its background download can share the file without interleaving within lines.
class AppendFileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex>
{
public:
  explicit AppendFileSink(int fd) : m_fd(fd) {}
  ~AppendFileSink() override { platform::close_fd(m_fd); }
  AppendFileSink(const AppendFileSink&) = delete;
  AppendFileSink& operator=(const AppendFileSink&) = delete;

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override
  {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    platform::write_all(m_fd, line.data(), line.size());
  }
  void flush_() override {}

private:
  int m_fd;
};

std::shared_ptr<spdlog::logger> make_silent_logger()
{
  auto silent = std::make_shared<spdlog::logger>(BOOTSTRAP_LOGGER_NAME);
  silent->set_level(spdlog::level::off);
  return silent;
}

// The one logger. Replaced (not mutated) only by initialize_logging.
std::shared_ptr<spdlog::logger>& logger_slot()
{
  static std::shared_ptr<spdlog::logger> slot = make_silent_logger();
  return slot;
}

spdlog::level::level_enum parse_level(const std::string& level)
{
  if (auto known = log_level_named(level)) {
    return *known;
  }
  throw Error("Invalid log level \"" + level + "\": use DEBUG, INFO, WARNING, ERROR or CRITICAL");
}

int open_log_file(const std::filesystem::path& path)
{
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
  }
  int fd = platform::open_append_private(path);
  if (fd < 0) {
    throw Error("Cannot open the log file " + path.string() + ": " + std::strerror(errno));
  }
  return fd;
}

} // namespace

std::optional<spdlog::level::level_enum> log_level_named(std::string_view name)
{
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> k_levels[] = {
    {"debug", spdlog::level::debug},
    {"info", spdlog::level::info},
    {"warning", spdlog::level::warn},
    {"error", spdlog::level::err},
    {"critical", spdlog::level::critical},
  };
  const std::string lowered = to_lower(name);
  for (const auto& [level_name, level] : k_levels) {
    if (lowered == level_name) {
      return level;
    }
  }
  return std::nullopt;
}

spdlog::logger& logger()
{
  return *logger_slot();
}

void initialize_logging(const std::string& name, const std::string& log_file, const std::string& level)
{
  const auto log_level = parse_level(level);
  const int fd = open_log_file(expand_user(log_file));
  auto file_logger = std::make_shared<spdlog::logger>(name, std::make_shared<AppendFileSink>(fd));
  file_logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %P %^%l%$ %v");
  file_logger->set_level(log_level);
  file_logger->flush_on(spdlog::level::trace);
  logger_slot() = std::move(file_logger);
}

void flush_logging()
{
  logger().flush();
}

} // namespace quarzel
