#include "launcher/bootstrap_status_output.h"

#include "common/display_text.h"
#include "common/text.h"
#include "common/utc_time.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using nlohmann::json;

namespace quarzel {

namespace {

// The gathering left only times that whole seconds of a clock hold and a calendar date names.
std::string time_text(double epoch_seconds)
{
  return utc_time_text(std::chrono::sys_seconds(std::chrono::seconds(floor_seconds(epoch_seconds))))
      .value_or("unknown");
}

json time_json(const std::optional<double>& epoch_seconds)
{
  return epoch_seconds ? json(time_text(*epoch_seconds)) : json(nullptr);
}

std::string last_check_text(const BootstrapStatus& status)
{
  if (status.last_check) {
    return time_text(*status.last_check);
  }
  return status.last_check_unknown ? "unknown" : "never";
}

// Only while auto-upgrade is on: with it off no check is ever due.
std::string next_check_text(const BootstrapStatus& status)
{
  if (*status.check_due || !status.next_check_due) {
    return "at the next run (" + status.check_because + ")";
  }
  return time_text(*status.next_check_due) + " (" + status.check_because + ")";
}

std::string pinned_text(const BootstrapStatus& status)
{
  if (!status.pinned) {
    return "none";
  }
  return *status.pinned +
         (status.pinned_by == "-v" ? " (by -v)" : " (by version = in " + status.pinned_by + ")");
}

std::optional<double> lock_started(const BootstrapStatus::LockHolder& holder)
{
  return holder.started ? std::optional(static_cast<double>(*holder.started)) : std::nullopt;
}

std::string holder_text(const BootstrapStatus::LockHolder& holder)
{
  const auto started = lock_started(holder);
  return fmt::format("process {} installing {}{}",
                     holder.pid,
                     holder.version,
                     started ? " since " + time_text(*started) : std::string());
}

// What the lock's holder is doing now, with what it has received so far when a package is arriving.
std::string download_in_progress_text(const BootstrapStatus& status)
{
  if (!status.lock_holder) {
    return "none in progress";
  }
  const auto& holder = *status.lock_holder;
  if (!holder.pid) {
    return "in progress, by a process that left no note";
  }
  const auto started = lock_started(holder);
  std::string text = fmt::format("{} being installed by process {}{}",
                                 holder.version,
                                 holder.pid,
                                 started ? " since " + time_text(*started) : std::string());
  for (const auto& partial : status.partial_downloads) {
    if (partial.version == holder.version) {
      text += ", " + byte_size_text(partial.size) + " received";
    }
  }
  return text;
}

std::string partial_download_text(const BootstrapStatus::PartialDownload& partial)
{
  return fmt::format("{} ({}) {}, {}",
                     partial.version,
                     byte_size_text(partial.size),
                     partial.file,
                     partial.resume_from
                         ? fmt::format("the next download goes on from byte {}", *partial.resume_from)
                         : std::string("the next download starts it again (no record of how far it got)"));
}

std::string release_text(const BootstrapStatus::BaseRelease& release)
{
  return fmt::format("{}: {} ({}){}",
                     release.base,
                     release.required ? "required" : "not required",
                     release.required_because,
                     release.serial ? fmt::format(", serial {} accepted, verified by the key {}",
                                                  *release.serial,
                                                  release.key.value_or("?"))
                                    : std::string());
}

// The rows of the text form: a section's title, or a label and its value.
class Rows
{
public:
  void section(std::string_view title) { m_rows.push_back({std::string(title), std::nullopt}); }
  // Paths, option values and names come from outside: none reaches the terminal as it is.
  void add(std::string_view label, std::string_view value)
  {
    m_rows.push_back({display_text(label), display_text(value)});
  }

  // Every value starts in the same column, whatever the longest label.
  std::string text() const
  {
    std::size_t width = 0;
    for (const auto& row : m_rows) {
      width = row.value ? std::max(width, row.label.size()) : width;
    }
    std::string out;
    for (const auto& row : m_rows) {
      out += row.value ? fmt::format("  {:<{}} {}\n", row.label, width, *row.value) : row.label + "\n";
    }
    return out;
  }

private:
  struct Row
  {
    std::string label;
    std::optional<std::string> value;
  };
  std::vector<Row> m_rows;
};

void add_launch(Rows& rows, const BootstrapStatus& status)
{
  rows.section("Launch");
  rows.add("would run",
           (status.would_run ? *status.would_run : "none") + " (" + status.would_run_because + ")");
  rows.add("pinned", pinned_text(status));
  rows.add("auto-upgrade",
           std::string(status.auto_upgrade ? "on" : "off") + " (" + status.auto_upgrade_because + ")");
  rows.add("last check", last_check_text(status));
  if (status.check_due) {
    rows.add("next check due", next_check_text(status));
  }
  rows.add("download", download_in_progress_text(status));
}

void add_bootstrap_and_options(Rows& rows, const BootstrapStatus& status)
{
  rows.section("Bootstrap");
  rows.add("version", status.bootstrap_version);
  rows.add("executable", status.executable);
  rows.add("package root", status.package_root);
  for (const auto& key : status.keys) {
    rows.add("key", key.fingerprint + "  " + key.file);
  }
  rows.section("Options");
  if (status.options_files.empty()) {
    rows.add("file read", "none");
  }
  for (const auto& file : status.options_files) {
    rows.add("file read", file);
  }
  for (const auto& option : status.options) {
    rows.add(option.key, (option.value.empty() ? "(empty)" : option.value) + "  [" + option.source + "]");
  }
}

void add_download_directory(Rows& rows, const BootstrapStatus& status)
{
  rows.section("Download directory");
  rows.add("path", status.download_dir + (status.download_dir_exists ? "" : "  (missing)"));
  if (status.versions.empty()) {
    rows.add("versions", "none");
  }
  for (const auto& version : status.versions) {
    std::string state = "valid";
    if (version.code == "being_installed") {
      state = *version.invalid_because;
    } else if (version.invalid_because) {
      state = "invalid: " + *version.invalid_because;
    }
    rows.add("version " + version.version, state + ", " + byte_size_text(version.size));
  }
  for (const auto& partial : status.partial_downloads) {
    rows.add("partial download", partial_download_text(partial));
  }
  if (!status.lock_holder) {
    rows.add("download lock", "free");
  } else if (status.lock_holder->pid) {
    rows.add("download lock", "held by " + holder_text(*status.lock_holder));
  } else {
    rows.add("download lock", "held by a process that left no note");
  }
}

void add_repository_and_log(Rows& rows, const BootstrapStatus& status)
{
  rows.section("Repository");
  rows.add("url", status.repository_url);
  rows.add("mirrors",
           status.mirror_urls.empty() ? std::string("none")
                                      : fmt::format("{}", fmt::join(status.mirror_urls, " ")));
  for (const auto& release : status.release_manifests) {
    rows.add("release manifest", release_text(release));
  }
  rows.add("proxy", status.proxy ? *status.proxy : "none given (the environment's, if any)");
  rows.add("CA bundle", status.ca_bundle ? *status.ca_bundle : "the system's trust store");
  rows.section("Log");
  rows.add("file", status.log_file);
  rows.add("level", status.log_level);
}

// Keeps an absent value in the output as null, so a program finds the same keys whatever the
// status holds.
template <typename T> json or_null(const std::optional<T>& value)
{
  return value ? json(*value) : json(nullptr);
}

json versions_json(const BootstrapStatus& status)
{
  json versions = json::array();
  for (const auto& version : status.versions) {
    versions.push_back({{"version", version.version},
                        {"valid", !version.invalid_because},
                        {"invalid_because", or_null(version.invalid_because)},
                        {"code", version.code},
                        {"size", version.size}});
  }
  return versions;
}

json partials_json(const BootstrapStatus& status)
{
  json partials = json::array();
  for (const auto& partial : status.partial_downloads) {
    partials.push_back({{"version", partial.version},
                        {"file", partial.file},
                        {"size", partial.size},
                        {"resume_from", or_null(partial.resume_from)}});
  }
  return partials;
}

json releases_json(const BootstrapStatus& status)
{
  json releases = json::array();
  for (const auto& release : status.release_manifests) {
    releases.push_back({{"base", release.base},
                        {"required", release.required},
                        {"because", release.required_because},
                        {"code", release.code},
                        {"serial", or_null(release.serial)},
                        {"key", or_null(release.key)}});
  }
  return releases;
}

json lock_json(const BootstrapStatus& status)
{
  if (!status.lock_holder) {
    return nullptr;
  }
  const auto& holder = *status.lock_holder;
  return holder.pid ? json{{"pid", holder.pid},
                           {"version", holder.version},
                           {"started", time_json(lock_started(holder))}}
                    : json::object();
}

} // namespace

std::string bootstrap_status_text(const BootstrapStatus& status)
{
  Rows rows;
  add_launch(rows, status);
  add_bootstrap_and_options(rows, status);
  add_download_directory(rows, status);
  add_repository_and_log(rows, status);
  std::string out = rows.text();
  for (const auto& problem : status.problems) {
    out += "Cannot read: " + display_text(problem) + "\n";
  }
  return out;
}

std::string bootstrap_status_json(const BootstrapStatus& status)
{
  json keys = json::array();
  for (const auto& key : status.keys) {
    keys.push_back({{"file", key.file}, {"fingerprint", key.fingerprint}});
  }
  json options = json::object();
  for (const auto& option : status.options) {
    options[option.key] = {{"value", option.value}, {"source", option.source}};
  }
  const json pinned =
      status.pinned ? json{{"version", *status.pinned}, {"source", status.pinned_by}} : json(nullptr);
  const json out = {
      {"format", BOOTSTRAP_STATUS_FORMAT},
      {"bootstrap", {{"version", status.bootstrap_version}, {"executable", status.executable}}},
      {"package_root", status.package_root},
      {"keys", keys},
      {"options_files", status.options_files},
      {"options", options},
      {"download_dir", {{"path", status.download_dir}, {"exists", status.download_dir_exists}}},
      {"versions", versions_json(status)},
      {"would_run",
       {{"version", or_null(status.would_run)},
        {"because", status.would_run_because},
        {"code", status.would_run_code},
        {"asks_repository_first", status.asks_repository_first}}},
      {"pinned", pinned},
      {"auto_upgrade",
       {{"on", status.auto_upgrade},
        {"because", status.auto_upgrade_because},
        {"code", status.auto_upgrade_code}}},
      {"last_check", time_json(status.last_check)},
      {"next_check_due", time_json(status.next_check_due)},
      {"upgrade_check",
       {{"due", or_null(status.check_due)},
        {"because", status.check_because},
        {"code", status.check_due ? json(status.check_code) : json(nullptr)}}},
      {"download_lock_holder", lock_json(status)},
      {"partial_downloads", partials_json(status)},
      {"repository",
       {{"url", status.repository_url},
        {"mirrors", status.mirror_urls},
        {"release_manifests", releases_json(status)},
        {"proxy", or_null(status.proxy)},
        {"ca_bundle", or_null(status.ca_bundle)}}},
      {"log", {{"file", status.log_file}, {"level", status.log_level}}},
      {"problems", status.problems},
  };
  // Outside text (paths, file names) may hold any byte: replaced, never a failure to print.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace quarzel
