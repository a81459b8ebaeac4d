#include "launcher/bootstrap_status.h"

#include "authenticity/public_key.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "common/text.h"
#include "common/utc_time.h"
#include "launcher/launch_plan.h"
#include "launcher/proxies.h"
#include "launcher/settings.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "repository/http_client.h"
#include "repository/resume_record.h"
#include "store/autoupgrade_status.h"
#include "store/download_lock.h"
#include "store/release_serials.h"
#include "store/version_dirs.h"
#include "store/version_order.h"
#include "store/version_store.h"

#include <array>
#include <cmath>

namespace fs = std::filesystem;

namespace quarzel {

namespace {

std::string shown_url(const std::string& url)
{
  return display_url(url);
}

// An option's value with the credentials of each URL it holds removed.
std::string shown_value(std::string_view key, const std::string& value)
{
  // This value holds several URLs in one text, so each is cleaned by itself; the results are
  // joined with single spaces, whatever white space stood between them.
  if (key == OPTION_REPOSITORY_MIRROR_URLS) {
    std::string shown;
    for (const std::string_view url : split_white_space(value)) {
      shown += (shown.empty() ? "" : " ") + display_url(url);
    }
    return shown;
  }
  // The || binds tighter than the ?:, so either key leads to shown_url.
  return key == OPTION_REPOSITORY_BASE_URL || key == OPTION_S3_ENDPOINT_URL ? shown_url(value) : value;
}

// A key missing from sources counts as "default". gather_options makes the same test to pick the
// text, so an option's value and its source agree.
std::string source_of(const OptionSources& sources, std::string_view key)
{
  const auto found = sources.find(key);
  return found == sources.end() ? "default" : found->second.where;
}

// The bytes of the regular files under `dir`, links not followed (`dir` itself neither: a version
// directory that is a link counts nothing, wherever it leads); what cannot be read counts 0.
std::uintmax_t size_of_tree(const fs::path& dir)
{
  std::uintmax_t total = 0;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) {
    return total;
  }
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end;
       it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec) && !it->is_symlink(size_ec)) {
      const auto size = it->file_size(size_ec);
      total += size_ec ? 0 : size;
    }
  }
  return total;
}

void gather_keys(BootstrapStatus& status, const Settings& settings)
{
  const auto& keys = settings.public_keys;
  const std::array files{settings.public_key_file, settings.next_public_key_file};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    try {
      status.keys.push_back(
          {i < files.size() ? platform::native_path_text(files[i]) : "", keys[i].fingerprint()});
    } catch (const std::exception& failure) {
      status.problems.push_back(failure.what());
    }
  }
}

// Walks the defaults rather than the sources, so options that nobody set are listed too.
void gather_options(BootstrapStatus& status, const OptionSources& sources)
{
  // The text as written, not the value as read: "noup = yes" shows yes, not true.
  for (const auto& [key, default_text] : option_defaults()) {
    const auto found = sources.find(key);
    const std::string text = found == sources.end() ? std::string(default_text) : found->second.text;
    status.options.push_back({std::string(key), shown_value(key, text), source_of(sources, key)});
  }
}

// A version directory that the download lock's holder installs has no marker until its last step:
// it is being installed, not invalid.
BootstrapStatus::VersionDirectory
version_directory(const BootstrapStatus& status, const fs::path& dir, const std::string& name)
{
  BootstrapStatus::VersionDirectory entry{name, std::nullopt, "valid", size_of_tree(dir / name)};
  const auto fault = version_dir_fault(name, dir);
  if (!fault) {
    return entry;
  }
  const auto& holder = status.lock_holder;
  if (fault->code == "no_validity_marker" && holder && holder->pid != 0 && holder->version == name) {
    entry.invalid_because = "being installed";
    entry.code = "being_installed";
  } else {
    entry.invalid_because = fault->text;
    entry.code = fault->code;
  }
  return entry;
}

// After gather_lock: the lock's holder tells which version is being installed.
void gather_store(BootstrapStatus& status, const fs::path& dir)
{
  std::vector<std::string> names;
  try {
    names = store_detail::version_directory_names(dir);
    for (const auto& name : store_detail::list_entry_names(dir)) {
      if (!store_detail::is_package_download_file(dir, name)) {
        continue;
      }
      // Only what a download writes: the name is shown, so nothing a terminal would act on.
      const std::string version = name.substr(0, name.size() - store_detail::PACKAGE_DOWNLOAD_SUFFIX.size());
      if (is_version_string(version)) {
        std::error_code ec;
        const auto size = fs::file_size(dir / name, ec);
        const auto record = read_resume_record(resume_record_path(version, dir));
        status.partial_downloads.push_back({version,
                                            platform::native_path_text(dir / name),
                                            ec ? 0 : size,
                                            record ? std::optional(record->bytes) : std::nullopt});
      }
    }
  } catch (const std::exception& failure) {
    status.problems.push_back(failure.what());
    return;
  }
  sort_newest_first(names, compare_version_dirs);
  for (const auto& name : names) {
    status.versions.push_back(version_directory(status, dir, name));
  }
}

// A directory that is present but invalid counts as not installed, so a pin on it is reported as
// missing.
bool is_installed(const BootstrapStatus& status, const std::string& version)
{
  for (const auto& entry : status.versions) {
    if (entry.version == version && !entry.invalid_because) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> newest_installed(const BootstrapStatus& status)
{
  for (const auto& entry : status.versions) { // newest first
    if (!entry.invalid_because) {
      return entry.version;
    }
  }
  return std::nullopt;
}

void gather_auto_upgrade(BootstrapStatus& status,
                         const CommandLine& line,
                         const Options& options,
                         const OptionSources& sources)
{
  if (line.upgrade) {
    status.auto_upgrade_because = "--upgrade";
    status.auto_upgrade_code = "upgrade_option";
  } else if (line.noup) {
    status.auto_upgrade = false;
    status.auto_upgrade_because = "--noup";
    status.auto_upgrade_code = "noup_option";
  } else if (options.noup) {
    status.auto_upgrade = false;
    status.auto_upgrade_because = "noup in " + source_of(sources, OPTION_NOUP);
    status.auto_upgrade_code = "noup_in_options";
  } else {
    status.auto_upgrade_because = "default";
    status.auto_upgrade_code = "default";
  }
}

// A time that whole seconds of a clock hold and a calendar date names; a status file may hold any
// number (1e30).
bool fits_a_clock(double seconds)
{
  constexpr double limit = 9.2e18; // within what an int64 holds, with room for the hour after it
  if (!std::isfinite(seconds) || seconds <= -limit || seconds >= limit) {
    return false;
  }
  return utc_time_text(std::chrono::sys_seconds(std::chrono::seconds(floor_seconds(seconds)))).has_value();
}

// Whether a run would check the repository now, as the run decides it.
std::optional<UpgradeCheck>
gather_check(BootstrapStatus& status, const Settings& settings, const CommandLine& line, double now)
{
  const auto file = look_at_autoupgrade_status(settings.store.status_file());
  if (file) {
    if (file->last_check && fits_a_clock(*file->last_check)) {
      status.last_check = file->last_check;
    } else {
      status.last_check_unknown = true;
    }
  }
  if (!status.auto_upgrade) {
    return std::nullopt;
  }
  auto check = decide_upgrade_check(
      line.upgrade, settings.testing_mode, newest_installed(status).has_value(), file, now);
  status.check_due = check.due;
  status.check_because = check.because;
  status.check_code = check.code;
  if (!check.due && status.last_check && fits_a_clock(*status.last_check + LOOK_INTERVAL_SECONDS)) {
    status.next_check_due = *status.last_check + LOOK_INTERVAL_SECONDS;
  }
  return check;
}

// The choice the launch would make from what is installed, made as the run makes it.
void choose_version(BootstrapStatus& status,
                    const std::optional<UpgradeCheck>& check,
                    const CommandLine& line,
                    const Options& options,
                    const OptionSources& sources)
{
  std::optional<std::string> pinned;
  if (line.version && !line.version->empty()) {
    pinned = line.version;
    status.pinned_by = "-v";
    status.would_run_code = "pinned_by_command_line";
  } else if (options.version) {
    pinned = options.version;
    status.pinned_by = source_of(sources, OPTION_VERSION);
    status.would_run_code = "pinned_by_options";
  }
  status.pinned = pinned;
  const LaunchPlan plan =
      plan_launch({check, pinned, pinned && is_installed(status, *pinned), newest_installed(status)});
  status.would_run = plan.runs;
  status.asks_repository_first = plan.asks_repository;
  if (pinned) {
    status.would_run_because =
        status.pinned_by == "-v" ? "pinned by -v" : "pinned by version = in " + status.pinned_by;
    if (!plan.runs) {
      status.would_run_because += std::string(", which is not installed") +
                                  (plan.asks_repository ? ": it would be downloaded first" : "");
    }
    return;
  }
  status.would_run_because = plan.runs ? "the newest installed" : "none installed";
  status.would_run_code = plan.runs ? "newest_installed" : "none_installed";
  if (plan.asks_repository) {
    status.would_run_because += "; the repository would be asked first for a newer one";
  }
}

void gather_lock(BootstrapStatus& status, const fs::path& dir)
{
  const auto lock = look_at_download_lock(dir);
  if (!lock || !lock->held) {
    return;
  }
  BootstrapStatus::LockHolder holder;
  if (lock->holder) {
    holder = {lock->holder->pid, lock->holder->version, std::nullopt};
    // Any number fits in the note; one that no calendar date holds is unknown.
    if (fits_a_clock(static_cast<double>(lock->holder->started))) {
      holder.started = lock->holder->started;
    }
  }
  status.lock_holder = holder;
}

// As the listing judges each base's release manifest, from the serials kept in `dir`: no request.
void gather_release_manifests(BootstrapStatus& status, const Options& options, const fs::path& dir)
{
  std::optional<AcceptedRelease> accepted;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    const auto releases = read_accepted_releases(dir);
    if (!releases) {
      status.problems.push_back(releases.error());
    } else if (const auto found = releases->find(this_release_series()); found != releases->end()) {
      accepted = found->second;
    }
  }
  BootstrapStatus::BaseRelease release;
  if (options.release_manifest_required) {
    release = {"", true, "release_manifest = required", "required_by_option", std::nullopt, std::nullopt};
  } else if (accepted) {
    release = {"",
               true,
               "one was accepted before for " + this_release_series(),
               "accepted_before",
               std::nullopt,
               std::nullopt};
  } else {
    release = {"",
               false,
               "if offered: none accepted yet for " + this_release_series(),
               "if_offered",
               std::nullopt,
               std::nullopt};
  }
  if (accepted) {
    release.serial = accepted->serial;
    release.key = accepted->key;
  }
  std::vector<std::string> bases{status.repository_url};
  bases.insert(bases.end(), status.mirror_urls.begin(), status.mirror_urls.end());
  for (const auto& base : bases) {
    release.base = base;
    status.release_manifests.push_back(release);
  }
}

std::optional<std::string> given_proxy(const CommandLine& line, const Settings& settings)
{
  const std::optional<Proxies> proxies =
      set_proxies(line.proxy_host, line.proxy_port, line.proxy_user, settings.proxy_password);
  if (!proxies || proxies->http.empty()) {
    return std::nullopt;
  }
  return display_url(proxies->http);
}

} // namespace

BootstrapStatus gather_bootstrap_status(const Settings& settings,
                                        const CommandLine& line,
                                        const Options& options,
                                        const std::vector<std::string>& files,
                                        const OptionSources& sources)
{
  BootstrapStatus status;
  status.bootstrap_version = BOOTSTRAP_FULL_VERSION();
  status.executable = platform::native_path_text(platform::executable_path());
  status.package_root = platform::native_path_text(PACKAGE_ROOT());
  gather_keys(status, settings);
  for (const auto& file : files) {
    status.options_files.push_back(platform::native_path_text(file));
  }
  gather_options(status, sources);

  const fs::path& dir = settings.store.directory();
  status.download_dir = platform::native_path_text(dir);
  std::error_code ec;
  status.download_dir_exists = fs::is_directory(dir, ec);
  gather_auto_upgrade(status, line, options, sources);
  if (status.download_dir_exists) {
    gather_lock(status, dir);
    gather_store(status, dir);
  } else if (fs::exists(fs::symlink_status(dir, ec))) {
    status.problems.push_back("Something other than a directory stands at " + status.download_dir);
  }
  const auto check = gather_check(status, settings, line, platform::wall_clock_now());
  choose_version(status, check, line, options, sources);

  status.repository_url = shown_url(options.repository_base_url);
  for (const auto& mirror : options.repository_mirror_urls) {
    status.mirror_urls.push_back(shown_url(mirror));
  }
  gather_release_manifests(status, options, dir);
  status.proxy = given_proxy(line, settings);
  if (settings.ca_bundle) {
    status.ca_bundle = platform::native_path_text(*settings.ca_bundle);
  }
  status.log_file = platform::native_path_text(expand_user(options.log_bootstrap_file));
  status.log_level = options.log_level;
  return status;
}

} // namespace quarzel
