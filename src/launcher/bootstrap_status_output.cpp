#include "launcher/bootstrap_status_output.h"

#include "common/display_text.h"
#include "common/text.h"
#include "common/utc_time.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace quarzel {

namespace {

// The gathering left only times that whole seconds of a clock hold; one that no calendar date holds
// is unknown.
std::string time_text(double epoch_seconds)
{
  return local_time_text(floor_seconds(epoch_seconds), "%Y-%m-%d %H:%M:%S").value_or("unknown");
}

std::string last_check_text(const BootstrapStatus& status)
{
  if (status.last_check) {
    return time_text(*status.last_check);
  }
  return status.last_check_unknown ? "unknown" : "never";
}

std::string next_check_text(const BootstrapStatus& status)
{
  if (!status.check_due) {
    return "none (auto-upgrade is off)";
  }
  if (*status.check_due || !status.next_check_due) {
    return "at the next run (" + status.check_because + ")";
  }
  return time_text(*status.next_check_due) + " (" + status.check_because + ")";
}

template <typename T> json or_null(const std::optional<T>& value)
{
  return value ? json(*value) : json(nullptr);
}

} // namespace

std::string bootstrap_status_text(const BootstrapStatus& status)
{
  std::string out;
  // Paths, option values and names come from outside: none reaches the terminal as it is.
  const auto line = [&out](std::string_view label, std::string_view value) {
    out += fmt::format("  {:<20} {}\n", display_text(label), display_text(value));
  };
  out += "Bootstrap\n";
  line("version", status.bootstrap_version);
  line("executable", status.executable);
  line("package root", status.package_root);
  for (const auto& key : status.keys) {
    line("key", key.fingerprint + "  " + key.file);
  }
  out += "Options\n";
  if (status.options_files.empty()) {
    line("file read", "none");
  }
  for (const auto& file : status.options_files) {
    line("file read", file);
  }
  for (const auto& option : status.options) {
    line(option.key, (option.value.empty() ? "(empty)" : option.value) + "  [" + option.source + "]");
  }
  out += "Download directory\n";
  line("path", status.download_dir + (status.download_dir_exists ? "" : "  (missing)"));
  if (status.versions.empty()) {
    line("versions", "none");
  }
  for (const auto& version : status.versions) {
    line("version " + version.version,
         fmt::format("{}, {} bytes",
                     version.invalid_because ? "invalid: " + *version.invalid_because : "valid",
                     version.size));
  }
  line("would run", (status.would_run ? *status.would_run : "none") + " (" + status.would_run_because + ")");
  for (const auto& partial : status.partial_downloads) {
    line("partial download",
         fmt::format("{} ({} bytes) {}, {}",
                     partial.version,
                     partial.size,
                     partial.file,
                     partial.resume_from
                         ? fmt::format("the next download goes on from byte {}", *partial.resume_from)
                         : std::string("the next download starts it again (no record of how far it got)")));
  }
  if (status.lock_holder) {
    const auto& holder = *status.lock_holder;
    const std::string since =
        holder.started ? " since " + time_text(static_cast<double>(*holder.started)) : "";
    line("download lock",
         holder.pid ? fmt::format("held by process {} installing {}{}", holder.pid, holder.version, since)
                    : "held by a process that left no note");
  } else {
    line("download lock", "free");
  }
  out += "Auto-upgrade\n";
  line("auto-upgrade",
       std::string(status.auto_upgrade ? "on" : "off") + " (" + status.auto_upgrade_because + ")");
  line("last check", last_check_text(status));
  line("next check due", next_check_text(status));
  out += "Repository\n";
  line("url", status.repository_url);
  line("mirrors",
       status.mirror_urls.empty() ? std::string("none")
                                  : fmt::format("{}", fmt::join(status.mirror_urls, " ")));
  for (const auto& release : status.release_manifests) {
    line("release manifest",
         fmt::format("{}: {} ({}){}",
                     release.base,
                     release.required ? "required" : "not required",
                     release.required_because,
                     release.serial ? fmt::format(", serial {} accepted, verified by the key {}",
                                                  *release.serial,
                                                  release.key.value_or("?"))
                                    : std::string()));
  }
  line("proxy", status.proxy ? *status.proxy : "none given (the environment's, if any)");
  line("CA bundle", status.ca_bundle ? *status.ca_bundle : "the system's trust store");
  out += "Log\n";
  line("file", status.log_file);
  line("level", status.log_level);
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
  json versions = json::array();
  for (const auto& version : status.versions) {
    versions.push_back({{"version", version.version},
                        {"valid", !version.invalid_because},
                        {"invalid_because", or_null(version.invalid_because)},
                        {"size", version.size}});
  }
  json partials = json::array();
  for (const auto& partial : status.partial_downloads) {
    partials.push_back({{"version", partial.version},
                        {"file", partial.file},
                        {"size", partial.size},
                        {"resume_from", or_null(partial.resume_from)}});
  }
  json releases = json::array();
  for (const auto& release : status.release_manifests) {
    releases.push_back({{"base", release.base},
                        {"required", release.required},
                        {"because", release.required_because},
                        {"serial", or_null(release.serial)},
                        {"key", or_null(release.key)}});
  }
  json lock = nullptr;
  if (status.lock_holder) {
    const auto& holder = *status.lock_holder;
    lock = holder.pid
               ? json{{"pid", holder.pid}, {"version", holder.version}, {"started", or_null(holder.started)}}
               : json::object();
  }
  const json out = {
      {"bootstrap", {{"version", status.bootstrap_version}, {"executable", status.executable}}},
      {"package_root", status.package_root},
      {"keys", keys},
      {"options_files", status.options_files},
      {"options", options},
      {"download_dir", {{"path", status.download_dir}, {"exists", status.download_dir_exists}}},
      {"versions", versions},
      {"would_run", {{"version", or_null(status.would_run)}, {"because", status.would_run_because}}},
      {"auto_upgrade", {{"on", status.auto_upgrade}, {"because", status.auto_upgrade_because}}},
      {"last_check", or_null(status.last_check)},
      {"next_check_due", or_null(status.next_check_due)},
      {"upgrade_check", {{"due", or_null(status.check_due)}, {"because", status.check_because}}},
      {"download_lock_holder", lock},
      {"partial_downloads", partials},
      {"repository",
       {{"url", status.repository_url},
        {"mirrors", status.mirror_urls},
        {"release_manifests", releases},
        {"proxy", or_null(status.proxy)},
        {"ca_bundle", or_null(status.ca_bundle)}}},
      {"log", {{"file", status.log_file}, {"level", status.log_level}}},
      {"problems", status.problems},
  };
  // Outside text (paths, file names) may hold any byte: replaced, never a failure to print.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace quarzel
