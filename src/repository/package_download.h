#pragma once

#include "common/progress_bar.h"
#include "platform/files.h"
#include "repository/http_client.h"
#include "repository/repository_access.h"
#include "repository/resume_record.h"
#include "repository/retry.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// How often a package transfer flushes what it received to the disk and records how far it got,
// so that a process killed or a machine switched off costs about this much of the transfer. The
// data is started on its way to the disk as it arrives, so each flush waits for little.
inline constexpr std::chrono::milliseconds RESUME_CHECKPOINT_INTERVAL{500};

// Where a package or signature request goes, beyond its URL.
struct BaseAttempt
{
  // As HttpRequest::mirror: the mirror it goes to, for the hints; empty for repository_base_url.
  std::string mirror;
};

// Why a package or signature request failed: the description for the user, the hint for the
// failed request (empty once it was told), and whether another base may do better (it got no
// response, its stream broke, or it answered 404 or 5xx: another_base_may_serve in
// repository_bases.h) or would fail the same way (another error status; the file could not take
// what arrived).
struct PackageRequestFailure
{
  std::string description;
  std::string hint;
  bool another_base_may_serve = true;
  // Something other than a package file of ours stands where the package is kept: every download
  // of that version fails until someone removes it.
  bool package_file_blocked = false;
  // The package proved larger than the bound it was fetched with.
  bool too_large = false;
};

// Why the file that holds a package cannot take it: the message names the path; `blocked` when
// something other than a regular file stands there.
struct PackageFileFailure
{
  std::string message;
  bool blocked = false;
};

// The signature at `url`: the body of a successful answer. Made again under `retry` when it fails
// in a way that may pass. Fails, after an error log line and the hint, when the request got no
// response or the answer has an error status: its body is an error page, never a signature.
Expected<std::string, PackageRequestFailure> fetch_signature(const std::string& url,
                                                             const RepositoryAccess& access,
                                                             const BaseAttempt& base = {},
                                                             const RetryPolicy& retry = {});

// The file that holds a package while it arrives, is checked and extracted, and the record beside
// it (resume_record.h) from which a later download continues a transfer that ended early. Both
// are removed when this ends, unless keep_for_resume() was called.
class PackageFile
{
public:
  // The package file at `path` and its record at `record_path`, flushed and recorded every
  // `checkpoint_interval` while bytes arrive (but not just before the end).
  PackageFile(std::filesystem::path path,
              std::filesystem::path record_path,
              std::chrono::milliseconds checkpoint_interval = RESUME_CHECKPOINT_INTERVAL);
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  // Opens the file for writing. When the record names bytes of `url` that the file holds, and no
  // more than `max_package_size`, those bytes are kept and handed to `on_piece` in order, as if they had
  // just arrived, and their number returned; otherwise the file starts empty and 0 is returned
  // (`on_piece` may have been called all the same). The file is never reached through a link.
  // Fails, blocked, when anything but a regular file stands at its path (naming the path and
  // what is there), and when it cannot be opened.
  Expected<std::uint64_t, PackageFileFailure> open(const std::string& url,
                                                   std::uint64_t max_package_size,
                                                   const std::function<void(std::string_view)>& on_piece);
  // Empties the file and drops its record: the transfer starts again from the first byte. Fails as
  // open does, or when the file cannot be removed.
  Expected<void, PackageFileFailure> restart();
  // Names the response whose body the file takes from now on, by its URL and the validator a later
  // request can name in If-Range; without a validator nothing is recorded, and the bytes cannot be
  // continued by a later run.
  void begin(const std::string& url, const std::optional<std::string>& validator);
  // Tells how many bytes the whole package holds, when the response says.
  void expect(std::optional<std::uint64_t> size) { m_expected_size = size; }
  // Appends `piece`, and makes a checkpoint when one is due; fails when the file cannot take it.
  Expected<void> append(std::string_view piece);
  // Writes what is pending, flushes the file to the disk, then records how many bytes it holds.
  // Fails when the file cannot take what is pending; a record that cannot be written is only logged
  // (the transfer goes on, a later run starts again).
  Expected<void> checkpoint();
  // Bytes taken, on disk or pending.
  std::uint64_t size() const { return m_written + m_block.size(); }
  // The validator of the response whose bytes the file holds, when it named one.
  const std::optional<std::string>& validator() const { return m_validator; }
  // Tells that the response being taken continues the bytes the file holds.
  void mark_continued() { m_continued = true; }
  // Whether the file holds bytes of more than one response: bytes kept by open(), or continued
  // (mark_continued) since the last restart() or begin(). Such a package that does not verify may
  // be two versions joined, not a package that was tampered with.
  bool continued() const { return m_continued; }
  // Writes what is pending and closes the file. Fails when the file cannot take it.
  Expected<void, PackageFileFailure> finish();
  // Leaves the file and its record in place when this ends, for a later download to continue.
  void keep_for_resume() { m_keep = true; }
  const std::filesystem::path& path() const { return m_path; }
  // Whether the last write failed because the disk is full.
  bool out_of_space() const { return m_out_of_space; }

private:
  Expected<void> write_block();
  // Flushes the file and writes its record.
  Expected<void> record_progress();
  bool ending_within(std::chrono::steady_clock::duration since) const;
  Expected<void, PackageFileFailure> open_for_append();
  // Fails, blocked, when anything but a regular file stands at the path.
  Expected<void, PackageFileFailure> not_blocked() const;
  void remove_record();
  std::optional<ResumeRecord> continuable(const std::string& url, std::uint64_t max_package_size) const;
  bool hash_kept_bytes(std::uint64_t kept, const std::function<void(std::string_view)>& on_piece);

  std::filesystem::path m_path;
  std::filesystem::path m_record_path;
  std::chrono::milliseconds m_checkpoint_interval;
  std::chrono::steady_clock::time_point m_last_checkpoint;
  platform::AppendFile m_file;
  std::string m_block;
  std::uint64_t m_written = 0;
  std::uint64_t m_written_out = 0; // where write-out was last started
  std::uint64_t m_size_at_checkpoint = 0;
  std::optional<std::uint64_t> m_expected_size;
  std::string m_url;
  std::optional<std::string> m_validator;
  bool m_continued = false;
  bool m_keep = false;
  bool m_out_of_space = false;
};

// What a package transfer hands on besides the file: each piece as it arrives (to a digest, say),
// and the news that the file started again from its first byte.
struct PackageListener
{
  std::function<void(std::string_view)> on_piece; // must not throw
  std::function<void()> on_restart;
};

// The package body, streamed to `file` after the bytes it already holds (asking only for the rest,
// with If-Range), each piece also handed to the listener, bounded by `max_package_size` in all; the
// file is complete and closed on return. A transfer that fails in a way that may pass is made again
// under `retry`, from where it broke off; `base` tells where it goes. With `bar_title` a
// progress bar is opened in `bar` (counting from where the transfer continues, against the size
// the response announces, or none) and left open for the caller to close. Fails, as another base may do
// better, when the request or its stream fails, the body or its announced size exceeds `max_package_size`, or
// (with the bar) "Content-Length" is not a whole number; a transfer that was only cut off leaves the file for
// a later download to continue. Fails as no other base would do better when the file cannot take what arrived
// or cannot be flushed, and when something else stands at its path (package_file_blocked).
Expected<void, PackageRequestFailure> fetch_package(const std::string& url,
                                                    const RepositoryAccess& access,
                                                    std::uint64_t max_package_size,
                                                    const std::optional<ProgressTitle>& bar_title,
                                                    std::optional<ProgressBar>& bar,
                                                    PackageFile& file,
                                                    const PackageListener& listener,
                                                    const BaseAttempt& base = {},
                                                    const RetryPolicy& retry = {});

} // namespace quarzel
