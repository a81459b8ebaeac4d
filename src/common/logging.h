#pragma once

#include <spdlog/spdlog.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// The one logger name of the bootstrap (and of its background download).
inline constexpr const char* BOOTSTRAP_LOGGER_NAME = "quarzel_bootstrap";

// The bootstrap's logger. Until initialize_logging runs it discards everything.
spdlog::logger& logger();

// Whether initialize_logging says on the error stream that it skipped the log file.
enum class SkippedLogNotice {
  shown,
  hidden, // the process that started this one has said so already
};

// Points the logger at `log_file` (opened for appending without blocking, created 0600 with its
// parent directory, close-on-exec) at `level` (DEBUG, INFO, WARNING, ERROR, CRITICAL, any case); a
// log file inside `download_dir` is held to the store's rule (a regular file, no link followed).
// Elsewhere links are followed, and a FIFO or a device other than the null device is skipped: the
// logger then discards everything, and `notice` says whether one line on the error stream tells.
// Throws Error when the file cannot be opened otherwise or the level is unknown.
void initialize_logging(const std::string& name,
                        const std::string& log_file,
                        const std::string& level,
                        const std::filesystem::path& download_dir,
                        SkippedLogNotice notice = SkippedLogNotice::shown);

// The level a log-level name (DEBUG, INFO, WARNING, ERROR, CRITICAL, any case) stands for.
std::optional<spdlog::level::level_enum> log_level_named(std::string_view name);

// Flushes whatever the logger holds.
void flush_logging();

// A yes/no value as the log lines write it: "True" or "False".
const char* true_or_false(bool value);

// An optional text as the log lines write it: the text, or "None" when there is none.
std::string value_or_none(const std::optional<std::string>& value);

} // namespace quarzel

// Formatting costs nothing when the level is off.
#define QLOG_DEBUG(...) SPDLOG_LOGGER_CALL(&::quarzel::logger(), spdlog::level::debug, __VA_ARGS__)
#define QLOG_INFO(...) SPDLOG_LOGGER_CALL(&::quarzel::logger(), spdlog::level::info, __VA_ARGS__)
#define QLOG_WARNING(...) SPDLOG_LOGGER_CALL(&::quarzel::logger(), spdlog::level::warn, __VA_ARGS__)
#define QLOG_ERROR(...) SPDLOG_LOGGER_CALL(&::quarzel::logger(), spdlog::level::err, __VA_ARGS__)
