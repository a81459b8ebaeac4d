#include "common/logging.h"

#include "common/cli_output.h"
#include "common/display_text.h"
#include "common/options.h"
#include "common/text.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace quarzel {

namespace {

// A log file that passes this size is moved aside (to its name with ".1") before the next line, so
// that a log written on every launch never grows without bound: at most two such files remain.
constexpr std::uintmax_t k_log_rotation_size = std::uintmax_t{1} << 20;

std::filesystem::path resolved(const std::filesystem::path& path);

// Appends each formatted line with one write to a file opened for appending only, so that the
// bootstrap and its background download can share the file without interleaving within lines.
class AppendFileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex>
{
public:
  // `path` is the file's path, `accepted` what it was opened as: a reopening accepts the same.
  AppendFileSink(platform::AppendFile file, std::filesystem::path path, platform::AppendTo accepted)
      : m_file(std::move(file)), m_path(std::move(path)), m_accepted(accepted)
  {
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override
  {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    rotate_when_full();
    m_file.write(std::string_view(line.data(), line.size()));
  }
  void flush_() override {}

private:
  void rotate_when_full()
  {
    if (m_rotation_failed || m_file.size() <= k_log_rotation_size) {
      return;
    }
    // A log reached through links is moved aside where it lies, beside the links' target. Every
    // process that shares the log sees it pass the size: only the first moves it aside, the others
    // find another file at its path and append to that one.
    const std::filesystem::path where =
        m_accepted == platform::AppendTo::regular_or_null_device ? resolved(m_path) : m_path;
    if (m_file.is_file_at(where)) {
      std::filesystem::path older = where;
      older += ".1";
      std::error_code ec;
      std::filesystem::rename(where, older, ec);
      if (ec) {
        m_rotation_failed = true;
        m_file.write("The log file " + display_text(where.string()) + " cannot be moved to " +
                     display_text(older.string()) + ": " + ec.message() + "\n");
        return;
      }
    }
    auto reopened = platform::AppendFile::open(m_path, m_accepted);
    if (!reopened) {
      // The lines go on in the file moved aside rather than nowhere.
      m_rotation_failed = true;
      m_file.write("The log file " + display_text(m_path.string()) +
                   " cannot be opened anew: " + reopened.error().message() + "\n");
      return;
    }
    m_file = std::move(*reopened);
  }

  platform::AppendFile m_file;
  std::filesystem::path m_path;
  platform::AppendTo m_accepted;
  bool m_rotation_failed = false;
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

// `path` with links resolved as far as it exists, without a trailing separator.
std::filesystem::path resolved(const std::filesystem::path& path)
{
  std::error_code ec;
  std::filesystem::path result = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) {
    return path.lexically_normal();
  }
  return result.has_filename() ? result : result.parent_path();
}

// True when the directory `dir` holds `file`, directly or further down.
bool lies_in(const std::filesystem::path& file, const std::filesystem::path& dir)
{
  const std::filesystem::path where = resolved(file.parent_path().empty() ? "." : file.parent_path());
  const std::filesystem::path store = resolved(dir);
  return std::mismatch(store.begin(), store.end(), where.begin(), where.end()).first == store.end();
}

// Why a log file of the user's choosing (links followed) that could not be opened is skipped: it
// is a FIFO or a device. Nothing for any other failure, a directory or a missing parent among them.
std::optional<std::string> reason_to_skip(const std::filesystem::path& path, const std::error_code& failure)
{
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_fifo(status)) {
    return "a FIFO, not a regular file";
  }
  if (std::filesystem::is_character_file(status) || std::filesystem::is_block_file(status)) {
    return "a device, not a regular file";
  }
  // Opened, and found to be neither a regular file nor the null device.
  if (failure == std::errc::invalid_argument) {
    return "not a regular file";
  }
  return std::nullopt;
}

// The sink of the log file opened for appending, or none when it is a FIFO or a device outside the
// download directory: the run then keeps no log, and `notice` says whether the error stream tells.
std::shared_ptr<AppendFileSink> open_log_file(const std::filesystem::path& path,
                                              const std::filesystem::path& download_dir,
                                              SkippedLogNotice notice)
{
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
  }
  // In the download directory the log is one of the store's files, which nothing may redirect (a
  // link) or block (a FIFO). Elsewhere it is the user's choice, reached through links, but still
  // opened without blocking: a FIFO there would hold every run, and only the null device among
  // the devices is a place for a log. A regular file reached without a link at its name passes
  // either rule, so it is opened so first: where the log lies is only worked out (each directory
  // of both paths looked up) for anything else.
  if (auto plain = platform::AppendFile::open(path, platform::AppendTo::regular_file)) {
    return std::make_shared<AppendFileSink>(std::move(*plain), path, platform::AppendTo::regular_file);
  }
  const bool in_store = lies_in(path, download_dir);
  const auto accepted =
      in_store ? platform::AppendTo::regular_file : platform::AppendTo::regular_or_null_device;
  auto file = platform::AppendFile::open(path, accepted);
  if (file) {
    return std::make_shared<AppendFileSink>(std::move(*file), path, accepted);
  }
  const std::error_code& failure = file.error();
  if (in_store) {
    throw Error("Cannot open the log file " + path.string() + ": " +
                platform::open_failure_text(path, failure));
  }
  const auto skipped = reason_to_skip(path, failure);
  if (!skipped) {
    throw Error("Cannot open the log file " + path.string() + ": " + failure.message());
  }
  if (notice == SkippedLogNotice::shown) {
    cli_output("The log file " + display_text(path.string()) + " is " + *skipped + ": this run keeps no log",
               true);
  }
  return nullptr;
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

void initialize_logging(const std::string& name,
                        const std::string& log_file,
                        const std::string& level,
                        const std::filesystem::path& download_dir,
                        SkippedLogNotice notice)
{
  const auto log_level = parse_level(level);
  auto sink = open_log_file(expand_user(log_file), download_dir, notice);
  if (!sink) {
    logger_slot() = make_silent_logger();
    return;
  }
  auto file_logger = std::make_shared<spdlog::logger>(name, std::move(sink));
  file_logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %P %^%l%$ %v");
  file_logger->set_level(log_level);
  file_logger->flush_on(spdlog::level::trace);
  logger_slot() = std::move(file_logger);
}

void flush_logging()
{
  logger().flush();
}

const char* true_or_false(bool value)
{
  return value ? "True" : "False";
}

std::string value_or_none(const std::optional<std::string>& value)
{
  return value.value_or("None");
}

} // namespace quarzel
