/*
 * Prepares a signed package repository in memory, then puts it on disk. plan_publication walks the
 * series and platform folders below the requested directory and gives each pair to plan_folder,
 * which orders the packages, signs those without a verifying signature, picks the serial and
 * builds the index and the signed manifest. Problems found on the way are thrown as Error, so one
 * bad folder ends the run while nothing has been written yet. write_publication takes the finished
 * plans and replaces the files in the order each plan lists them.
 */
#include "publish/publication.h"

#include "authenticity/release_manifest.h"
#include "authenticity/signature.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "common/utc_time.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/safe_files.h"
#include "store/package_names.h"
#include "store/version_order.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

namespace quarzel {

namespace {

// A signature file larger than this is no signature (a 16384-bit key signs in 2 KiB).
constexpr std::size_t k_signature_limit = 64u << 10;
// Packages are read in pieces of 1 MiB, so the memory needed does not grow with the package.
constexpr std::size_t k_read_piece = 1u << 20;

std::string shown(const fs::path& path)
{
  return display_text(path.string());
}

// The entries of `folder` by name, in name order, each as lstat sees it: a link is never followed,
// and one anywhere the publisher looks ends the run.
std::vector<std::pair<std::string, fs::file_status>> entries_of(const fs::path& folder)
{
  std::vector<std::pair<std::string, fs::file_status>> entries;
  std::error_code ec;
  // The constructor and increment both report through ec instead of throwing. A failure in either
  // ends the loop and becomes an Error below, so a partly listed folder is not taken for a whole
  // one.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    const fs::file_status status = it->symlink_status(status_ec);
    if (status_ec) {
      throw Error("Cannot read " + shown(it->path()) + ": " + status_ec.message());
    }
    // Tested before the name is looked at, so a link ends the run whatever it is called, even when
    // it has nothing to do with a package.
    if (fs::is_symlink(status)) {
      throw Error(shown(it->path()) + " is a symbolic link: quarzel-publish follows no link");
    }
    // A name the narrow encoding cannot hold is no name of the repository (Windows names are
    // UTF-16).
    try {
      entries.emplace_back(it->path().filename().string(), status);
    } catch (const std::exception&) {
    }
  }
  if (ec) {
    throw Error("Cannot list " + shown(folder) + ": " + ec.message());
  }
  // Directory iteration has no defined order; sorting makes each run visit the entries alike. This
  // is plain text order, in which "1.10" comes before "1.2"; plan_folder orders packages by
  // version itself.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

// The file at `path` (which the walk saw as no link) when it is a regular file; nothing when
// nothing is there. Throws Error for anything else there, or a file that cannot be read.
std::optional<std::string> optional_file(const fs::path& path, std::size_t limit)
{
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) {
    return std::nullopt;
  }
  if (!fs::is_regular_file(status)) {
    throw Error(shown(path) + " is " + platform::non_regular_entry(path).value_or("not a regular file") +
                ", not a regular file");
  }
  auto content = platform::read_regular_file(path, limit);
  if (!content) {
    throw Error("Cannot read " + shown(path) + ": " + platform::open_failure_text(path, content.error()));
  }
  return std::move(*content);
}

// What reading a package once gives: its size, its SHA-256 and, when a signature was given, the
// verdict on it.
struct PackageReading
{
  std::uint64_t size = 0;
  Sha256 sha256{};
  Expected<void> verdict;
};

// Hashes the package and, given a signature, feeds the same pieces to the verifier, so one pass
// over the file answers both. A file that cannot be opened or read throws Error, while a missing
// or wrong signature only comes back in the verdict, which take_package answers by signing.
PackageReading
read_package(const fs::path& path, const std::optional<std::string>& signature, const PublicKey& key)
{
  auto reader = platform::RegularFileReader::open(path);
  if (!reader) {
    throw Error("Cannot read " + shown(path) + ": " + platform::open_failure_text(path, reader.error()));
  }
  Sha256Digest digest;
  std::optional<SignatureVerifier> verifier;
  if (signature) {
    verifier.emplace(*signature, key);
  }
  PackageReading reading;
  std::string buffer(k_read_piece, '\0');
  for (;;) {
    const auto got = reader->read(buffer.data(), buffer.size());
    if (!got) {
      throw Error("Cannot read " + shown(path) + ": " + got.error().message());
    }
    if (*got == 0) {
      break;
    }
    const std::string_view piece(buffer.data(), *got);
    digest.update(piece);
    if (verifier) {
      verifier->update(piece);
    }
    // Counted from the bytes hashed rather than asked of the file system, so that the manifest's
    // size and SHA-256 describe the same data.
    reading.size += *got;
  }
  reading.sha256 = digest.finish();
  reading.verdict =
      verifier ? verifier->finish(KeyNote::silent) : unexpected(std::string("it has no signature"));
  return reading;
}

// A package of the folder, as the plan takes it.
struct Package
{
  std::string name;
  std::string version;
  ManifestPackage entry;
};

// Signs the package unless its signature verifies; the new signature is then checked as a
// bootstrap checks one, over the file read again.
Package take_package(const fs::path& folder,
                     const std::string& name,
                     const std::string& version,
                     const SigningKey& key,
                     std::vector<PlannedFile>& signatures)
{
  const fs::path path = folder / name;
  const std::string signature_name = name + ".signature";
  const auto signature = optional_file(folder / signature_name, k_signature_limit + 1);
  // A signature one byte over the limit (65537) is passed on as if there were none, so the package
  // is signed anew.
  const bool oversized = signature && signature->size() > k_signature_limit;
  const PackageReading reading = read_package(path, oversized ? std::nullopt : signature, key.public_key());
  if (!reading.verdict) {
    std::string made = key.sign(reading.sha256);
    const PackageReading check = read_package(path, made, key.public_key());
    // The digests must agree as well as the signature verify: the entry returned below carries the
    // size and hash of the first reading, and the second reading is what shows that the file still
    // has that content.
    if (!check.verdict || check.sha256 != reading.sha256) {
      throw Error("The signature made for " + shown(path) + " does not verify" +
                  (check.verdict ? ": the file changed while it was read" : ": " + check.verdict.error()));
    }
    // Only signatures made in this run are planned; one that verified stays on disk untouched.
    // plan_folder counts these entries for signed_now.
    signatures.push_back({signature_name, std::move(made)});
  }
  return {name, version, {name, reading.size, reading.sha256}};
}

// The serial the folder's new manifest gets.
std::uint64_t next_serial(const fs::path& folder,
                          const std::string& series,
                          const std::string& platform,
                          const std::optional<std::uint64_t>& asked)
{
  const fs::path path = folder / RELEASE_MANIFEST_NAME;
  const auto text = optional_file(path, RELEASE_MANIFEST_MAX_SIZE + 1);
  if (!text) {
    // With no manifest in the folder there is nothing to stay above: an asked serial is taken as
    // it is, 0 included, and otherwise counting starts at 1.
    return asked.value_or(1);
  }
  auto current = read_release_manifest(*text);
  if (current && (current->series != series || current->platform != platform)) {
    // A manifest of another series or platform is handled like an unreadable one, since its serial
    // says nothing about this folder. The message is built in full before the assignment discards
    // the manifest it quotes.
    current = unexpected("it names series " + current->series + " and platform " + current->platform);
  }
  if (!current) {
    // With no usable serial to compare against, only an explicit one is accepted; making one up
    // could fall below a serial already published.
    if (asked) {
      return *asked;
    }
    throw Error("Cannot take the serial from " + shown(path) + ": " + current.error() +
                "; give --serial N to set the serial");
  }
  if (asked) {
    // The new serial must be strictly higher: with a current serial of 7, asking for 7 is refused
    // and 8 is taken.
    if (*asked <= current->serial) {
      throw Error("--serial " + std::to_string(*asked) + " is not above the serial " +
                  std::to_string(current->serial) + " of " + shown(path) +
                  ": bootstraps that have taken that manifest would refuse the new one");
    }
    return *asked;
  }
  // Adding 1 to the largest value would wrap round to 0, below the serials published before.
  if (current->serial == std::numeric_limits<std::uint64_t>::max()) {
    throw Error("The serial of " + shown(path) + " is the largest there is: it cannot be raised");
  }
  return current->serial + 1;
}

// The files that must be regular files, or absent, for the publication to replace them.
void check_replaceable(const fs::path& folder)
{
  for (const char* name : {"index.json", RELEASE_MANIFEST_NAME, RELEASE_MANIFEST_SIGNATURE_NAME}) {
    const fs::path path = folder / name;
    if (const auto entry = platform::non_regular_entry(path)) {
      throw Error(shown(path) + " is " + *entry + ", not a regular file");
    }
  }
}

// Turns the manifest into text and signs it, then tests both results: the text must parse back to
// an equal manifest, and the signature must verify over that text. The signature goes out through
// the last parameter. The returned text is exactly what was signed, so it has to be stored byte
// for byte.
std::string
signed_manifest_text(const ReleaseManifest& manifest, const SigningKey& key, std::string& signature)
{
  const std::string text = write_release_manifest(manifest);
  const auto read_back = read_release_manifest(text);
  if (!read_back || !(*read_back == manifest)) {
    throw Error("The release manifest for " + manifest.series + "/" + manifest.platform +
                " does not read back as written" + (read_back ? "" : ": " + read_back.error()));
  }
  signature = key.sign(sha256_of(text));
  if (const auto verdict = verify_detached_signature(text, signature, key.public_key()); !verdict) {
    throw Error("The signature made for the release manifest of " + manifest.series + "/" +
                manifest.platform + " does not verify: " + verdict.error());
  }
  return text;
}

// Plans one folder; nothing when it holds no package of its platform.
std::optional<FolderPlan> plan_folder(const PublishRequest& request,
                                      const std::string& series,
                                      const std::string& platform,
                                      const SigningKey& key,
                                      std::chrono::sys_seconds expires)
{
  const fs::path folder = request.dir / series / platform;
  std::vector<std::pair<std::string, std::string>> found; // name, version
  for (const auto& [name, status] : entries_of(folder)) {
    // Signatures, the index and unrelated entries drop out here, before the type check, so only an
    // entry named like a package has to be a regular file.
    if (!is_manifest_package_name(name, platform)) {
      continue;
    }
    if (!fs::is_regular_file(status)) {
      throw Error(shown(folder / name) + " is " +
                  platform::non_regular_entry(folder / name).value_or("not a regular file") +
                  ", not a regular file");
    }
    // The version is dereferenced without a test, which relies on is_manifest_package_name
    // accepting only names that version_of_package_file can take apart.
    found.emplace_back(name, std::string(*version_of_package_file(name, platform)));
  }
  // This comes before the folder names are checked, so an unrelated folder without packages is
  // passed over instead of refused.
  if (found.empty()) {
    return std::nullopt;
  }
  if (!is_manifest_series(series) || !is_manifest_platform(platform)) {
    throw Error(shown(folder) +
                " holds packages, but is no <series>/<platform>/ folder: the series is a version "
                "such as 1.2, the platform a tag of letters, digits and underscores");
  }
  // Done before any package is read, so that an obstacle shows up ahead of the hashing and
  // signing.
  check_replaceable(folder);
  // Newest first, as the bootstrap's bundles list them.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // The stable sort keeps versions that compare equal in the name order of entries_of, so the
    // index and manifest come out in the same order each run.
    return compare_versions(a.second, b.second) > 0;
  });

  // The values follow the order of FolderPlan's fields. The package count is known already; files,
  // signed_now, serial and expires start empty or zero and are filled in below.
  FolderPlan plan{series, platform, folder, {}, found.size(), 0, 0, {}};
  ReleaseManifest manifest{series, platform, 0, expires, {}};
  std::vector<std::string> names;
  for (const auto& [name, version] : found) {
    Package package = take_package(folder, name, version, key, plan.files);
    names.push_back(package.name);
    manifest.packages.push_back(std::move(package.entry));
  }
  // Must be taken at this point, while plan.files holds nothing but new package signatures. With
  // two of six packages signed now this gives 2, although the list ends with 5 files.
  plan.signed_now = plan.files.size();
  // The serial is part of the signed text, so it has to be set before signed_manifest_text runs.
  plan.serial = manifest.serial = next_serial(folder, series, platform, request.serial);
  // plan_publication has already refused an expiry that has no text form, so the empty fallback is
  // not reached.
  plan.expires = utc_time_text(expires).value_or("");
  std::string manifest_signature;
  std::string manifest_text = signed_manifest_text(manifest, key, manifest_signature);
  // The order matters when writing: if a write fails before release.json is replaced, the earlier
  // manifest still stands beside its own signature.
  plan.files.push_back({"index.json", nlohmann::json(names).dump()});
  plan.files.push_back({RELEASE_MANIFEST_NAME, std::move(manifest_text)});
  plan.files.push_back({RELEASE_MANIFEST_SIGNATURE_NAME, std::move(manifest_signature)});
  return plan;
}

void check(const std::error_code& ec, const fs::path& path)
{
  if (ec) {
    throw Error("Cannot write " + shown(path) + ": " + ec.message());
  }
}

// Lets results that carry a value share the check above: success becomes an empty error code,
// which tests false. Once it returns, the caller may dereference the result.
template <typename T> void check(const Expected<T, std::error_code>& done, const fs::path& path)
{
  check(done ? std::error_code() : done.error(), path);
}

} // namespace

std::vector<FolderPlan>
plan_publication(const PublishRequest& request, const SigningKey& key, std::chrono::sys_seconds now)
{
  std::error_code ec;
  // An error also makes is_directory false, so a path that is missing or cannot be examined ends
  // here too.
  if (!fs::is_directory(request.dir, ec)) {
    throw Error("Cannot publish " + shown(request.dir) + ": it is not a folder");
  }
  const std::chrono::sys_seconds expires = now + std::chrono::days(request.expires_days);
  // Tested once, before any folder is read, because every manifest of the run gets this same
  // expiry.
  if (!utc_time_text(expires)) {
    throw Error("--expires " + std::to_string(request.expires_days) + " days lies beyond the year 9999");
  }
  std::vector<FolderPlan> plans;
  for (const auto& [series, series_status] : entries_of(request.dir)) {
    // Plain files at this level, and beside the platform folders below, are ignored; links have
    // already ended the run in entries_of.
    if (!fs::is_directory(series_status)) {
      continue;
    }
    for (const auto& [platform, platform_status] : entries_of(request.dir / series)) {
      if (!fs::is_directory(platform_status)) {
        continue;
      }
      if (auto plan = plan_folder(request, series, platform, key, expires)) {
        plans.push_back(std::move(*plan));
      }
    }
  }
  // Finding nothing is a failure rather than an empty success, so a wrong DIR is not reported as
  // published.
  if (plans.empty()) {
    throw Error("No packages to publish in " + shown(request.dir) +
                ": they belong in <series>/<platform>/quarzel-<version>-<platform>.zip below it");
  }
  return plans;
}

// Each folder is opened through the one above it, and those handles stay open while its files are
// replaced. Each result is checked before it is used. A failure ends the run at once, leaving the
// files committed before it in place.
void write_publication(const fs::path& dir, const std::vector<FolderPlan>& plans)
{
  const auto top = platform::OpenDirectory::open(dir);
  check(top, dir);
  for (const FolderPlan& plan : plans) {
    const auto series = top->open_or_create_subdirectory(plan.series);
    check(series, dir / plan.series);
    const auto folder = series->open_or_create_subdirectory(plan.platform);
    check(folder, plan.path);
    for (const PlannedFile& file : plan.files) {
      const fs::path path = plan.path / file.name;
      auto written = platform::ReplacementFile::create(*folder, file.name);
      check(written, path);
      check(written->write(file.content.data(), file.content.size()), path);
      check(written->commit(), path);
    }
    // Asked once per folder, after its last commit, so that one request covers all the
    // replacements made there.
    check(platform::sync_to_disk(plan.path), plan.path);
  }
}

} // namespace quarzel
