#pragma once

#include "common/options.h"
#include "launcher/command_line.h"
#include "launcher/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// Everything --bootstrap-status tells, gathered without running a client, sending a request or
// changing a file. Paths are in the system's own form, URLs without credentials. Each reason comes
// with a code that stays the same from release to release, for scripts; its text may change.
struct BootstrapStatus
{
  struct Key
  {
    std::string file;
    std::string fingerprint;
  };
  struct Option
  {
    std::string key;
    std::string value;  // credentials removed
    std::string source; // "default", "FILE:LINE", "-o" or "environment (NAME)"
  };
  struct VersionDirectory
  {
    std::string version;
    std::optional<std::string> invalid_because; // nothing when valid
    std::string code;                           // "valid", "being_installed" or the fault's code
    std::uintmax_t size = 0;                    // bytes of its files
  };
  struct LockHolder
  {
    std::int64_t pid = 0; // 0 when the holder left no readable note
    std::string version;
    std::optional<std::int64_t> started; // nothing: a moment that no calendar date holds
  };
  // What a base's release manifest must be, for this series and platform.
  struct BaseRelease
  {
    std::string base; // credentials removed
    bool required = false;
    std::string required_because;
    std::string code;
    // The highest serial accepted and the fingerprint of the key that verified it; nothing: none.
    std::optional<std::uint64_t> serial;
    std::optional<std::string> key;
  };
  struct PartialDownload
  {
    std::string version;
    std::string file;
    std::uintmax_t size = 0;
    // Where the next download of it goes on, as its record beside it says; nothing: from the start.
    std::optional<std::uint64_t> resume_from;
  };

  std::string bootstrap_version;
  std::string executable;
  std::string package_root;
  std::vector<Key> keys;
  std::vector<std::string> options_files;
  std::vector<Option> options;
  std::string download_dir;
  bool download_dir_exists = false;
  std::vector<VersionDirectory> versions; // newest first
  std::optional<std::string> would_run;
  std::string would_run_because;
  std::string would_run_code;
  bool asks_repository_first = false;
  std::optional<std::string> pinned;
  std::string pinned_by; // "-v" or where the options set it ("FILE:LINE", "-o")
  bool auto_upgrade = true;
  std::string auto_upgrade_because;
  std::string auto_upgrade_code;
  std::optional<double> last_check; // seconds since the epoch; nothing: none, or unknown
  bool last_check_unknown = false;  // a status file stands there without a time that fits a clock
  // Whether a run now would check the repository, and why; nothing when auto-upgrade is off.
  std::optional<bool> check_due;
  std::string check_because;
  std::string check_code;
  std::optional<double> next_check_due;  // nothing: at the next run, or never with auto-upgrade off
  std::optional<LockHolder> lock_holder; // while a process holds the download lock
  std::vector<PartialDownload> partial_downloads;
  std::string repository_url;
  std::vector<std::string> mirror_urls;       // credentials removed
  std::vector<BaseRelease> release_manifests; // per base, in the order they are asked
  std::optional<std::string> proxy;           // from --proxy-host; nothing: the environment's, if any
  std::optional<std::string> ca_bundle;       // nothing: the system's trust store
  std::string log_file;
  std::string log_level;
  // What could not be read (the options too: the status then tells the built-in defaults); the
  // command fails when there is any.
  std::vector<std::string> problems;
};

// Gathers the status under `settings` for a command line whose options were read as `options`,
// from `files` in order, with `sources` telling where each value came from.
BootstrapStatus gather_bootstrap_status(const Settings& settings,
                                        const CommandLine& line,
                                        const Options& options,
                                        const std::vector<std::string>& files,
                                        const OptionSources& sources);

} // namespace quarzel
