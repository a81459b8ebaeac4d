#include "launcher/bootstrap_status.h"

#include "authenticity/public_key.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "common/text.h"
#include "launcher/launch_plan.h"
#include "launcher/proxies.h"
#include "launcher/settings.h"
#include "platform/errors.h"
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
  if (key == OPTION_REPOSITORY_MIRROR_URLS) {
    std::string shown;
    for (const std::string_view url : split_white_space(value)) {
      shown += (shown.empty() ? "" : " ") + display_url(url);
    }
    return shown;
  }
  return key == OPTION_REPOSITORY_BASE_URL || key == OPTION_S3_ENDPOINT_URL ? shown_url(value) : value;
}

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
      status.keys.push_back({i < files.size() ? files[i].string() : "", keys[i].fingerprint()});
    } catch (const std::exception& failure) {
      status.problems.push_back(failure.what());
    }
  }
}

void gather_options(BootstrapStatus& status, const OptionSources& sources)
{
  // The text as written, not the value as read: "noup = yes" shows yes, not true.
  for (const auto& [key, default_text] : option_defaults()) {
    const auto found = sources.find(key);
    const std::string text = found == sources.end() ? std::string(default_text) : found->second.text;
    status.options.push_back({std::string(key), shown_value(key, text), source_of(sources, key)});
  }
}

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
                                            (dir / name).string(),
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
    status.versions.push_back({name, invalidity_reason(name, dir), size_of_tree(dir / name)});
  }
}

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
  } else if (line.noup) {
    status.auto_upgrade = false;
    status.auto_upgrade_because = "--noup";
  } else if (options.noup) {
    status.auto_upgrade = false;
    status.auto_upgrade_because = "noup in " + source_of(sources, OPTION_NOUP);
  } else {
    status.auto_upgrade_because = "default";
  }
}

// A time that whole seconds of a clock hold; a status file may hold any number (1e30).
bool fits_a_clock(double seconds)
{
  constexpr double limit = 9.2e18; // within what an int64 holds, with room for the hour after it
  return std::isfinite(seconds) && seconds > -limit && seconds < limit;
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
  if (!check.due && status.last_check) {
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
  std::string pinned_by;
  if (line.version && !line.version->empty()) {
    pinned = line.version;
    pinned_by = "pinned by -v";
  } else if (options.version) {
    pinned = options.version;
    pinned_by = "pinned by version = in " + source_of(sources, OPTION_VERSION);
  }
  const LaunchPlan plan =
      plan_launch({check, pinned, pinned && is_installed(status, *pinned), newest_installed(status)});
  status.would_run = plan.runs;
  if (pinned) {
    status.would_run_because = pinned_by;
    if (!plan.runs) {
      status.would_run_because += std::string(", which is not installed") +
                                  (plan.asks_repository ? ": it would be downloaded first" : "");
    }
    return;
  }
  status.would_run_because = plan.runs ? "the newest installed" : "none installed";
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
    if (local_time_text(lock->holder->started, "%Y")) {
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
    release = {"", true, "release_manifest = required", std::nullopt, std::nullopt};
  } else if (accepted) {
    release = {"", true, "one was accepted before for " + this_release_series(), std::nullopt, std::nullopt};
  } else {
    release = {
        "", false, "if offered: none accepted yet for " + this_release_series(), std::nullopt, std::nullopt};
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
  status.executable = platform::executable_path().string();
  status.package_root = PACKAGE_ROOT().string();
  gather_keys(status, settings);
  status.options_files = files;
  gather_options(status, sources);

  const fs::path& dir = settings.store.directory();
  status.download_dir = dir.string();
  std::error_code ec;
  status.download_dir_exists = fs::is_directory(dir, ec);
  gather_auto_upgrade(status, line, options, sources);
  if (status.download_dir_exists) {
    gather_store(status, dir);
    gather_lock(status, dir);
  } else if (fs::exists(fs::symlink_status(dir, ec))) {
    status.problems.push_back("Something other than a directory stands at " + dir.string());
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
    status.ca_bundle = settings.ca_bundle->string();
  }
  status.log_file = expand_user(options.log_bootstrap_file).string();
  status.log_level = options.log_level;
  return status;
}

} // namespace quarzel
