#include "repository/bundle.h"

#include "authenticity/signature.h"
#include "common/cli_output.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "common/progress_bar.h"
#include "common/version_pattern.h"
#include "platform/errors.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/safe_files.h"
#include "platform/signals.h"
#include "repository/http_client.h"
#include "repository/listing.h"
#include "repository/package_download.h"
#include "repository/release_check.h"
#include "repository/repository_bases.h"
#include "repository/retry.h"
#include "store/package_names.h"
#include "store/version_order.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace quarzel {

namespace {

// What consumers read must be readable by every user of the machines it is for, whatever the
// file-creation mask of whoever made the bundle (root's is often 077).
constexpr unsigned k_folder_mode = 0755;
constexpr unsigned k_file_mode = 0644;

// Beside index.json: held for the whole run, so that two runs into one folder take turns.
constexpr const char* k_lock_name = ".bundle.lock";
// The run's own folder inside the bundle's: what it writes is made there, out of reach of anyone
// else, and moved into place once whole (and, for the package, verified).
constexpr const char* k_work_name = ".bundling";
constexpr unsigned k_work_mode = 0700;

std::string nothing_written(const fs::path& dir)
{
  return " Nothing was written to " + dir.string() + ".";
}

void check(std::error_code ec, const std::string& what)
{
  if (ec) {
    throw Error(what + ": " + ec.message());
  }
}

template <typename T> void check(const Expected<T, std::error_code>& done, const std::string& what)
{
  check(done ? std::error_code() : done.error(), what);
}

// The folders a run creates on the way to the bundle's folder, and its lock file when that lies in
// a folder it created: removed again (only the empty folders) unless the bundle was written. The
// removal may also come from a termination request, on another thread.
class CreatedFolders
{
public:
  CreatedFolders() = default;
  CreatedFolders(const CreatedFolders&) = delete;
  CreatedFolders& operator=(const CreatedFolders&) = delete;
  ~CreatedFolders() { m_state->remove(); }

  void add(const fs::path& folder)
  {
    const std::lock_guard guard(m_state->mutex);
    m_state->folders.push_back(folder);
  }
  bool holds(const fs::path& folder) const
  {
    const std::lock_guard guard(m_state->mutex);
    return std::find(m_state->folders.begin(), m_state->folders.end(), folder) != m_state->folders.end();
  }
  void add_lock_file(const fs::path& lock_file)
  {
    const std::lock_guard guard(m_state->mutex);
    m_state->lock_file = lock_file;
  }
  void keep()
  {
    const std::lock_guard guard(m_state->mutex);
    m_state->folders.clear();
    m_state->lock_file.reset();
  }
  // The removal, for a clean-up that may run on another thread.
  std::function<void()> removal() const
  {
    return [state = m_state] { state->remove(); };
  }

private:
  struct State
  {
    std::mutex mutex;
    std::vector<fs::path> folders;
    std::optional<fs::path> lock_file;

    void remove()
    {
      const std::lock_guard guard(mutex);
      std::error_code ec;
      if (lock_file) {
        // Nobody else's: the folder it lies in is this run's. A run that waits for it meanwhile
        // finds its folder gone and fails.
        fs::remove(*lock_file, ec);
      }
      for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        fs::remove(*folder, ec); // only an empty folder goes
      }
      folders.clear();
      lock_file.reset();
    }
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Refuses a folder of the bundle that someone other than the user or root could change: whatever
// they put there, every machine the bundle serves would list.
void require_trusted(const platform::OpenDirectory& folder, const fs::path& path)
{
  const auto ownership = folder.ownership();
  if (!ownership) {
    throw Error("Cannot find out who owns " + path.string());
  }
  if (!ownership->by_user_or_root) {
    throw Error(
        fmt::format("The folder {} belongs to another user, so a bundle in it cannot be trusted: use a "
                    "folder of your own, or have it made yours (chown) and chmod 755 {}",
                    path.string(),
                    path.string()));
  }
  if (ownership->others_may_write) {
    throw Error(fmt::format("The folder {} can be written by other users (mode {:04o}), so a bundle in it "
                            "cannot be trusted: chmod 755 {}",
                            path.string(),
                            ownership->permissions,
                            path.string()));
  }
}

std::string open_failure(const fs::path& path, const std::error_code& ec)
{
  const auto entry = platform::non_regular_entry(path);
  if (entry && *entry != "a directory") {
    return "Cannot use " + path.string() + " for the bundle: it is " + *entry +
           (*entry == "a symbolic link" ? ", which a bundle never follows" : ", not a folder");
  }
  return "Cannot open " + path.string() + ": " + ec.message();
}

// The entry `name` of `parent` (at `path`) as a folder of the bundle, created when absent; a link
// there is never followed.
platform::OpenDirectory
open_level(const platform::OpenDirectory& parent, const fs::path& path, CreatedFolders& created)
{
  const std::string name = path.filename().string();
  auto made = parent.create_subdirectory(name, k_folder_mode);
  if (made) {
    created.add(path);
    return std::move(*made);
  }
  if (made.error() != std::errc::file_exists) {
    throw Error("Cannot create " + path.string() + ": " + made.error().message());
  }
  auto opened = parent.open_or_create_subdirectory(name);
  if (!opened) {
    throw Error(open_failure(path, opened.error()));
  }
  return std::move(*opened);
}

// `dir` itself, created with what is missing above it when absent; the way to it is the caller's
// choice, links and all.
platform::OpenDirectory open_given_folder(const fs::path& dir, CreatedFolders& created)
{
  fs::path folder = dir.lexically_normal();
  if (!folder.has_filename() && folder.has_parent_path()) {
    folder = folder.parent_path(); // "share/" names "share"
  }
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path at = folder; !at.empty() && at.has_filename() && !fs::exists(fs::symlink_status(at, ec));
       at = at.parent_path()) {
    missing.push_back(at);
  }
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    const fs::path parent_path = level->has_parent_path() ? level->parent_path() : fs::path(".");
    const auto parent = platform::OpenDirectory::open(parent_path);
    check(parent, "Cannot create " + dir.string());
    open_level(*parent, *level, created);
  }
  auto opened = platform::OpenDirectory::open(folder);
  check(opened, "Cannot open " + dir.string());
  return std::move(*opened);
}

// Waits for another run into the same folder to finish, telling the user once when it takes a while.
void take_turn(platform::FileLock& lock,
               const fs::path& folder,
               const fs::path& dir,
               const Cancellation& cancel)
{
  bool told = false;
  const auto tell = [&](std::chrono::steady_clock::duration waited, bool /*giving_up*/) {
    cancel.check();
    if (!told && waited >= BUNDLE_LOCK_NOTICE_AFTER) {
      cli_output("Waiting for another bundle into " + folder.string() + " to finish", true);
      told = true;
    }
  };
  const auto acquired = lock.acquire(BUNDLE_LOCK_WAIT, tell);
  if (!acquired) {
    throw Error(acquired.error().message);
  }
  if (!*acquired) {
    throw Error("Another bundle into " + folder.string() + " did not finish within " +
                std::to_string(BUNDLE_LOCK_WAIT.count()) + " seconds: try again once it has." +
                nothing_written(dir));
  }
}

// A directory at index.json would be found only once the package is in place: nothing is written.
void refuse_index_directory(const fs::path& index, const fs::path& dir)
{
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(index, ec))) {
    throw Error("Cannot write " + index.string() + ": a directory is in its place; remove it." +
                nothing_written(dir));
  }
}

// A file left by a run of an earlier bundle that was killed while it downloaded.
void remove_stale(const fs::path& path)
{
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec))) {
    fs::remove(path, ec);
  }
}

// The run's own folder, removed with whatever it still holds when the run ends.
class WorkFolder
{
public:
  WorkFolder(const platform::OpenDirectory& folder, const fs::path& folder_path)
      : m_path(folder_path / k_work_name)
  {
    // Under the lock, one left here is a killed run's.
    std::error_code ec;
    fs::remove_all(m_path, ec);
    auto made = folder.create_subdirectory(k_work_name, k_work_mode);
    check(made, "Cannot create " + m_path.string());
    m_held = std::move(*made);
  }
  ~WorkFolder()
  {
    m_held = platform::OpenDirectory(); // closed first: Windows removes no open directory
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const fs::path& path() const { return m_path; }
  const platform::OpenDirectory& held() const { return m_held; }

  // Moves the whole file `name` made here into `to` under the same name, readable by all.
  void publish(const std::string& name, const platform::OpenDirectory& to, const fs::path& target) const
  {
    check(m_held.set_file_permissions(name, k_file_mode), "Cannot write " + target.string());
    check(m_held.move_entry(name, to, name), "Cannot write " + target.string());
  }

  // Writes `content` as the file `name` of `to`: made whole here, then moved into place.
  void write(const std::string& name,
             std::string_view content,
             const platform::OpenDirectory& to,
             const fs::path& target) const
  {
    auto file = platform::ReplacementFile::create(m_held, name);
    check(file, "Cannot write " + target.string());
    check(file->write(content.data(), content.size()), "Cannot write " + target.string());
    check(file->commit(), "Cannot write " + target.string());
    publish(name, to, target);
  }

private:
  fs::path m_path;
  platform::OpenDirectory m_held;
};

RemoteNewest find_version(const RepositoryAccess& access, const std::optional<std::string>& version)
{
  return version ? check_remote_version(access, *version) : check_remote_newest(access);
}

std::string nothing_to_bundle(const RepositoryAccess& access, const std::optional<std::string>& version)
{
  if (version) {
    return "The specified version of quarzel doesn't exists: " + *version +
           ". Run with --versions to find out what versions are available. Nothing was bundled.";
  }
  return "No quarzel is available for download: url=" + display_url(access.base_url()) +
         ", version=" + BOOTSTRAP_VERSION() + ". Nothing was bundled.";
}

// The names of the entries of `folder`, of whatever kind.
std::vector<std::string> entry_names(const fs::path& folder)
{
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A name the narrow encoding cannot hold is no package name (Windows names are UTF-16).
    try {
      names.push_back(it->path().filename().string());
    } catch (const std::exception&) {
    }
  }
  check(ec, "Cannot list " + folder.string());
  return names;
}

// At most `limit` bytes of the regular file at `path`, never reached through a link.
Expected<std::string> read_no_follow(const fs::path& path, std::uint64_t limit)
{
  auto reader = platform::RegularFileReader::open(path, platform::LinkAtEnd::refuse);
  if (!reader) {
    return unexpected(platform::open_failure_text(path, reader.error()));
  }
  std::string content;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const auto got = reader->read(buffer.data(), buffer.size());
    if (!got) {
      return unexpected(got.error().message());
    }
    if (*got == 0) {
      return content;
    }
    if (*got > limit - content.size()) {
      return unexpected("it holds more than " + std::to_string(limit) + " bytes");
    }
    content.append(buffer.data(), *got);
  }
}

// Why the package file at `package` cannot be listed: it is no regular file, or the signature
// beside it does not verify it with `keys`. Nothing when it verifies.
std::optional<std::string>
why_unverified(const fs::path& package, std::uint64_t max_size, const PublicKeys& keys)
{
  if (const auto entry = platform::non_regular_entry(package)) {
    return "it is " + *entry;
  }
  const auto signature = read_no_follow(fs::path(package) += ".signature", SIGNATURE_BODY_LIMIT);
  if (!signature) {
    return "its signature cannot be read: " + signature.error();
  }
  auto reader = platform::RegularFileReader::open(package, platform::LinkAtEnd::refuse);
  if (!reader) {
    return "it cannot be read: " + platform::open_failure_text(package, reader.error());
  }
  SignatureVerifier verifier(*signature, keys);
  std::string buffer(256 * 1024, '\0');
  for (std::uint64_t read = 0;;) {
    const auto got = reader->read(buffer.data(), buffer.size());
    if (!got) {
      return "it cannot be read: " + got.error().message();
    }
    if (*got == 0) {
      break;
    }
    read += *got;
    if (read > max_size) {
      return "it is larger than " + std::to_string(max_size) + " bytes";
    }
    verifier.update(std::string_view(buffer.data(), *got));
  }
  if (const auto verdict = verifier.finish(KeyNote::silent); !verdict) {
    QLOG_DEBUG("{} does not verify: {}", package.string(), ShownText{verdict.error()});
    return "its signature does not verify it";
  }
  return std::nullopt;
}

// The publisher's release manifest and its signature, as they were served.
struct SignedManifest
{
  std::string text;
  std::string signature;
};

// The release manifest of the base at `index` that named `package`, asked again for its bytes:
// carried only when it verifies with `keys`, names this series and platform and names the package
// as it was downloaded. Fails with why when it does not.
Expected<SignedManifest> bundled_manifest(const RepositoryAccess& access,
                                          std::size_t index,
                                          const ManifestPackage& package,
                                          const PublicKeys& keys)
{
  const std::string url = release_manifest_url(access.base_urls[index], access.testing_mode);
  const std::string unusable = "the release manifest " + display_url(url) + " ";
  HttpRequest request = request_through(access, url);
  request.max_body_bytes = RELEASE_MANIFEST_MAX_SIZE;
  request.time_limit = LISTING_AND_SIGNATURE_TIME_LIMIT;
  request.mirror = mirror_shown(access.base_urls, index);
  const auto answer = http_get_retrying(request, RetryPolicy{});
  if (!answer) {
    return unexpected(unusable + "cannot be had: " + display_text(answer.error().description));
  }
  if (!is_success_status(answer->status)) {
    return unexpected(unusable + "cannot be had: HTTP " + std::to_string(answer->status));
  }
  const auto signature = fetch_signature(url + ".signature", access, BaseAttempt{request.mirror});
  if (!signature) {
    return unexpected(unusable + "cannot be carried: its signature cannot be had (" +
                      signature.error().description + ")");
  }
  const bool verifies = std::any_of(keys.begin(), keys.end(), [&](const PublicKey& key) {
    return verify_detached_signature(answer->body, *signature, key);
  });
  if (!verifies) {
    return unexpected(unusable + "does not verify with a bundled key");
  }
  const auto manifest = read_release_manifest(answer->body);
  if (!manifest) {
    return unexpected(unusable + "cannot be used: " + manifest.error());
  }
  const bool names_it =
      std::find(manifest->packages.begin(), manifest->packages.end(), package) != manifest->packages.end();
  if (manifest->series != BOOTSTRAP_VERSION() || manifest->platform != THIS_PLATFORM() || !names_it) {
    return unexpected(unusable + "changed while the bundle was made: it no longer names " + package.name +
                      " as it was downloaded");
  }
  return SignedManifest{answer->body, *signature};
}

// A manifest an earlier bundle left beside the index, with its signature.
void remove_stale_manifest(const fs::path& folder_path)
{
  remove_stale(folder_path / RELEASE_MANIFEST_NAME);
  remove_stale(folder_path / RELEASE_MANIFEST_SIGNATURE_NAME);
}

} // namespace

std::vector<std::string> bundle_index_names(const std::vector<std::string>& names)
{
  std::vector<std::string> indexed;
  std::copy_if(names.begin(), names.end(), std::back_inserter(indexed), [](const std::string& name) {
    return versioned_package_file(name, THIS_PLATFORM()).has_value();
  });
  std::stable_sort(indexed.begin(), indexed.end(), [](const std::string& a, const std::string& b) {
    return compare_versions(*versioned_package_file(a, THIS_PLATFORM()),
                            *versioned_package_file(b, THIS_PLATFORM())) > 0;
  });
  return indexed;
}

Bundle make_bootstrap_bundle(const RepositoryAccess& given_access,
                             const fs::path& dir,
                             const std::optional<std::string>& version,
                             std::uint64_t max_package_size,
                             const PublicKeys& keys)
{
  RepositoryAccess access = given_access;
  if (access.release) {
    access.release->record = false; // the download directory is not the bundle's
  }
  access.kept.reset();
  const RemoteNewest found = find_version(access, version);
  if (!found.version || !VersionPattern::full_match(*found.version)) {
    throw Error(nothing_to_bundle(access, version));
  }
  const std::string name = package_file_name(*found.version);
  const fs::path series_path = dir / BOOTSTRAP_VERSION();
  const fs::path folder_path = series_path / THIS_PLATFORM();
  Bundle bundle{*found.version,
                folder_path / name,
                folder_path / (name + ".signature"),
                folder_path / "index.json",
                std::nullopt,
                {},
                {}};

  // Each level is opened one step below the last, never through a link, and held: what is
  // written lands in these folders and nowhere else.
  CreatedFolders created;
  const platform::OpenDirectory given = open_given_folder(dir, created);
  require_trusted(given, dir);
  const platform::OpenDirectory series = open_level(given, series_path, created);
  require_trusted(series, series_path);
  const platform::OpenDirectory folder = open_level(series, folder_path, created);
  require_trusted(folder, folder_path);

  const fs::path lock_path = folder_path / k_lock_name;
  if (created.holds(folder_path)) {
    created.add_lock_file(lock_path);
  }
  // Before the lock file too: such a folder gets nothing, and once the lock is held nothing else
  // puts a directory there.
  refuse_index_directory(bundle.index, dir);
  platform::FileLock lock(lock_path);
  take_turn(lock, folder_path, dir, access.cancel);
  refuse_index_directory(bundle.index, dir);
  remove_stale(folder_path / ("." + name + ".downloading"));
  remove_stale(folder_path / ("." + name + ".downloading.resume"));

  // A bundle is made at one go: what a cut-off transfer leaves is removed, not continued, so that
  // a failed or ended run leaves nothing in a folder others read.
  const WorkFolder work(folder, folder_path);
  const platform::CleanupOnTermination on_termination([work_path = work.path(), removal = created.removal()] {
    std::error_code removal_ec;
    fs::remove_all(work_path, removal_ec);
    removal();
  });
  PackageFetch fetch;
  fetch.version = bundle.version;
  fetch.access = access;
  fetch.start = found.base;
  fetch.max_package_size = max_package_size;
  fetch.package_path = work.path() / name;
  fetch.record_path = work.path() / (name + ".resume");
  fetch.public_keys = keys;
  fetch.bar_title = ProgressTitle{"Bundling version: " + bundle.version, bundle.version};
  std::optional<PackageFile> package;
  std::optional<ProgressBar> bar;
  const auto fetched = fetch_verified_package(fetch, bar, package);
  bar.reset();
  if (!fetched) {
    QLOG_DEBUG("{}", ShownText{fetched.error().message});
    throw Error("Could not bundle quarzel " + bundle.version + ": " + fetched.error().message + "." +
                nothing_written(dir));
  }
  const std::string& signature = *fetched;
  QLOG_INFO("Verified the signature of {} for the bundle in {}", name, dir.string());
  std::optional<SignedManifest> manifest;
  if (found.package) {
    auto carried = bundled_manifest(access, found.base, *found.package, keys);
    if (!carried) {
      throw Error("Could not bundle quarzel " + bundle.version + ": " + carried.error() + "." +
                  nothing_written(dir));
    }
    manifest = std::move(*carried);
  }

  // The package and its signature are in place before the index names them: a client that reads
  // the folder meanwhile finds the old index, or the new one with everything it lists. Only the
  // file that was verified is moved: nobody else can reach the run's own folder.
  check(platform::sync_to_disk(fetch.package_path), "Cannot write " + bundle.package.string());
  work.publish(name, folder, bundle.package);
  created.keep();
  work.write(name + ".signature", signature, folder, bundle.signature);
  // Before the index, as the package: the manifest names every package the publisher released, so
  // an older index in place meanwhile lists nothing it leaves out.
  if (manifest) {
    bundle.manifest = folder_path / RELEASE_MANIFEST_NAME;
    const fs::path signature_path = folder_path / RELEASE_MANIFEST_SIGNATURE_NAME;
    work.write(RELEASE_MANIFEST_SIGNATURE_NAME, manifest->signature, folder, signature_path);
    work.write(RELEASE_MANIFEST_NAME, manifest->text, folder, *bundle.manifest);
  } else {
    remove_stale_manifest(folder_path);
  }

  std::vector<std::string> indexed;
  for (const auto& listed : bundle_index_names(entry_names(folder_path))) {
    const auto unverified =
        listed == name ? std::nullopt : why_unverified(folder_path / listed, max_package_size, keys);
    if (unverified) {
      bundle.left_out.push_back(display_text(listed) + ": " + *unverified);
      continue;
    }
    indexed.push_back(listed);
    bundle.indexed_versions.emplace_back(*versioned_package_file(listed, THIS_PLATFORM()));
  }
  work.write("index.json", nlohmann::json(indexed).dump(), folder, bundle.index);
  check(platform::sync_to_disk(folder_path), "Cannot write " + folder_path.string());
  return bundle;
}

} // namespace quarzel
