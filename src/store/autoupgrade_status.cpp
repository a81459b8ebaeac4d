#include "store/autoupgrade_status.h"

#include "common/constants.h"
#include "common/logging.h"
#include "platform/files.h"
#include "platform/safe_files.h"
#include "store/version_store.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;
using nlohmann::json;

namespace quarzel {

namespace {

inline constexpr const char* LAST_UPGRADE_CHECK = "last_upgrade_check";

// The installed versions live beside the status file.
std::optional<std::string> installed_version(const fs::path& status_file)
{
  return find_installed_version(std::nullopt, status_file.parent_path());
}

// A few dozen bytes are written; anything near this size is not the file we wrote.
inline constexpr std::size_t MAX_STATUS_FILE_SIZE = 64 * 1024;

// Only a regular file is read, without blocking: a FIFO or a device at the path (a link to
// /dev/zero) would otherwise hang the run or read without end. Either counts as unreadable, and so
// does a link, whatever it leads to: the status is never written through one, so a link kept
// because its target reads well would stop every later record; as unreadable it is removed (the
// link itself) and the status written afresh.
std::optional<std::string> read_whole_file(const fs::path& path)
{
  if (platform::non_regular_entry(path)) {
    return std::nullopt;
  }
  auto content = platform::read_regular_file(path, MAX_STATUS_FILE_SIZE);
  if (!content) {
    return std::nullopt;
  }
  return std::move(*content);
}

bool is_empty_value(const json& value)
{
  switch (value.type()) {
  case json::value_t::null:
    return true;
  case json::value_t::boolean:
    return !value.get<bool>();
  case json::value_t::number_integer:
    return value.get<std::int64_t>() == 0;
  case json::value_t::number_unsigned:
    return value.get<std::uint64_t>() == 0;
  case json::value_t::number_float:
    return value.get<double>() == 0.0;
  case json::value_t::string:
  case json::value_t::array:
  case json::value_t::object:
  case json::value_t::binary:
    return value.empty();
  case json::value_t::discarded:
    return true;
  }
  return true;
}

bool is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "  -0012 " gives -12. The result is a double: only its order against the clock matters, and
// every whole number up to 2^53 is exact; beyond that the rounding cannot change that order.
std::optional<double> whole_seconds_from_text(std::string_view text)
{
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  double sign = 1.0;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    sign = text.front() == '-' ? -1.0 : 1.0;
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // Digits only by now, so strtod reads them as from_chars would (no locale has other digits), and
  // it gives infinity beyond a double's range. (Not every C++ library has from_chars for double.)
  const double magnitude = std::strtod(std::string(text).c_str(), nullptr);
  return sign * magnitude;
}

std::optional<double> whole_seconds(const json& value)
{
  switch (value.type()) {
  case json::value_t::boolean:
    return value.get<bool>() ? 1.0 : 0.0;
  case json::value_t::number_integer:
    return static_cast<double>(value.get<std::int64_t>());
  case json::value_t::number_unsigned:
    return static_cast<double>(value.get<std::uint64_t>());
  case json::value_t::number_float:
    return std::trunc(value.get<double>());
  case json::value_t::string:
    return whole_seconds_from_text(value.get_ref<const std::string&>());
  default:
    return std::nullopt;
  }
}

} // namespace

UpgradeCheck decide_upgrade_check(bool upgrade,
                                  bool testing_mode,
                                  bool installed,
                                  const std::optional<AutoupgradeStatusFile>& file,
                                  double now)
{
  if (testing_mode) {
    return {true, false, "testing mode checks at every run", "testing_mode"};
  }
  if (!file) {
    return {true, false, "no check is recorded", "no_check_recorded"};
  }
  if (upgrade) {
    return {true, true, "--upgrade", "upgrade_option"};
  }
  if (!installed) {
    return {true, true, "nothing is installed", "nothing_installed"};
  }
  if (!file->last_check) {
    return {true, true, "the status file holds no time", "no_time_recorded"};
  }
  const double last_check = *file->last_check;
  if (last_check > now + CHECK_AHEAD_LIMIT_SECONDS) {
    return {
        true, true, "the last check is recorded more than a day ahead of the clock", "check_ahead_of_clock"};
  }
  if (last_check + LOOK_INTERVAL_SECONDS < now) {
    return {true, false, "the last check is more than an hour old", "check_over_an_hour_old"};
  }
  return {false, false, "the last check is less than an hour old", "checked_within_the_hour"};
}

UpgradeCheck may_check_repository_now(bool upgrade,
                                      bool testing_mode,
                                      double now,
                                      const fs::path& status_file,
                                      std::optional<bool> known_installed)
{
  const auto file = look_at_autoupgrade_status(status_file);
  // The versions are listed only where the rule asks about them, and not again when the caller
  // has just looked.
  const bool installed = !testing_mode && file && !upgrade &&
                         (known_installed ? *known_installed : installed_version(status_file).has_value());
  UpgradeCheck check = decide_upgrade_check(upgrade, testing_mode, installed, file, now);
  if (check.forget_status) {
    forget_repository_check(status_file);
  }
  return check;
}

std::optional<AutoupgradeStatusFile> look_at_autoupgrade_status(const fs::path& status_file)
{
  const fs::path& path = status_file;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    return std::nullopt;
  }
  const auto text = read_whole_file(path);
  return AutoupgradeStatusFile{text ? read_autoupgrade_status(*text) : std::nullopt};
}

void record_repository_check(double now, const fs::path& status_file)
{
  const fs::path& path = status_file;
  const std::string content = format_autoupgrade_status(now);
  // Never written through a link, a FIFO or a device standing at the path: that fails like any
  // other write failure, at once.
  if (!platform::write_regular_file(path, content)) {
    QLOG_WARNING("Failed to record autoupgrade status: {}", path.string());
    return;
  }
  QLOG_INFO("Recorded autoupgrade status");
}

void forget_repository_check(const fs::path& status_file)
{
  const fs::path& path = status_file;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    return;
  }
  // Only a file (or a link) is removed: a directory standing in its place is an error, as it
  // would be for any file removal, and is left alone.
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    ec = std::make_error_code(std::errc::is_a_directory);
  } else {
    fs::remove(path, ec);
  }
  if (ec) {
    QLOG_INFO("Failed to delete {}, caused by {}", path.string(), ec.message());
  }
}

std::optional<double> read_autoupgrade_status(const std::string& text)
{
  const json status = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (status.is_discarded() || !status.is_object()) {
    return std::nullopt;
  }
  const auto member = status.find(LAST_UPGRADE_CHECK);
  if (member == status.end() || is_empty_value(*member)) {
    return std::nullopt;
  }
  return whole_seconds(*member);
}

namespace {

// `value` in fixed notation with the fewest digits that read back to it, as std::to_chars writes
// it with std::chars_format::fixed (a whole number with every digit of its exact value): that one
// would bring the maths library into every start. fmt gives the same shortest digits, with an
// exponent beyond some size, which is written out here.
std::string shortest_fixed(double value)
{
  const std::string shortest = fmt::format("{}", value);
  const auto e = shortest.find('e');
  if (e == std::string::npos) {
    return shortest;
  }
  std::string digits = shortest.substr(0, e);
  std::string sign;
  if (digits.front() == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  if (const auto dot = digits.find('.'); dot != std::string::npos) {
    digits.erase(dot, 1);
  }
  // The mantissa has one digit before its point: the point goes after `point` of the digits.
  const long point = std::atol(shortest.c_str() + e + 1) + 1;
  const auto count = static_cast<long>(digits.size());
  if (point <= 0) {
    return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  }
  if (point >= count) {
    // A whole number: written with all its digits, as the exact value of the double.
    return fmt::format("{:.0f}", value);
  }
  return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
         digits.substr(static_cast<std::size_t>(point));
}

} // namespace

std::string format_autoupgrade_status(double time)
{
  // Fixed notation, shortest digits that read back to the same double; a whole second still
  // carries ".0" so the value stays a JSON number with a fraction.
  std::string number = shortest_fixed(time);
  if (number.find('.') == std::string::npos) {
    number += ".0";
  }
  return fmt::format("{{\"{}\": {}}}", LAST_UPGRADE_CHECK, number);
}

} // namespace quarzel
