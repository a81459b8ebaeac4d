#include "repository/package_download.h"

#include "common/display_text.h"
#include "common/logging.h"
#include "platform/files.h"
#include "platform/safe_files.h"
#include "repository/failure_diagnosis.h"
#include "repository/repository_bases.h"
#include "repository/resume_record.h"

#include <curl/curl.h>
#include <stdexcept>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace quarzel {

namespace {

std::optional<std::uint64_t> whole_number(const std::string& text)
{
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string header_value(const HttpResponse& response, const std::string& name)
{
  const auto header = response.headers.find(name);
  return header == response.headers.end() ? std::string() : header->second;
}

std::optional<std::string> content_length(const HttpResponse& response)
{
  std::string value = header_value(response, "content-length");
  return value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
}

// The pieces come as the connection delivers them; the file takes them in blocks, so that a large
// package costs few writes and still only this much memory.
constexpr std::size_t k_write_block = 256 * 1024;

// Every this many bytes the file's data is started on its way to the disk, so that a checkpoint's
// flush waits only for the last of it: checkpoints then stay cheap at their interval, and the record
// lags what arrived by no more than that, however fast the transfer and slow the disk.
constexpr std::uint64_t k_write_out_step = 4 * 1024 * 1024;

void remove_quietly(const fs::path& path)
{
  std::error_code ec;
  if (!fs::remove(path, ec) && ec) {
    QLOG_DEBUG("Cannot remove {}: {}", path.string(), ec.message());
  }
}

// The file cannot take the package: raised within one fetch_package, from a try of the transfer,
// and turned into its failure at its entry.
class FileTrouble : public std::runtime_error
{
public:
  explicit FileTrouble(PackageFileFailure failure)
      : std::runtime_error(failure.message), m_failure(std::move(failure))
  {
  }
  const PackageFileFailure& failure() const { return m_failure; }

private:
  PackageFileFailure m_failure;
};

// What a transfer the user cancelled leaves: its bytes on disk and recorded, for the next run to
// continue from the byte returned; 0 when the next run starts again (the response named no
// validator to continue it with, so the file goes, or the file could not take what arrived).
std::uint64_t keep_cancelled_transfer(PackageFile& file)
{
  if (!file.validator()) {
    return 0;
  }
  file.keep_for_resume();
  if (const auto flushed = file.checkpoint(); !flushed) {
    QLOG_WARNING("{}", flushed.error());
    return 0;
  }
  return file.size();
}

// The hint of a package file that could not take what arrived, for a reason other than a full disk.
std::string file_not_written_hint(const fs::path& file, const std::string& why)
{
  FailureFacts facts;
  facts.cause = FailureCause::file_not_written;
  facts.path = file.parent_path().string();
  facts.reason = why;
  return failure_hint(facts, 0);
}

// One fetch_package: the requests it makes, each for what the file still lacks.
class PackageTransfer
{
public:
  PackageTransfer(const std::string& url,
                  const RepositoryAccess& access,
                  std::uint64_t max_package_size,
                  const std::optional<ProgressTitle>& bar_title,
                  std::optional<ProgressBar>& bar,
                  PackageFile& file,
                  const PackageListener& listener,
                  const BaseAttempt& base)
      : m_url(url), m_access(access), m_max_package_size(max_package_size), m_bar_title(bar_title),
        m_bar(bar), m_file(file), m_listener(listener), m_base(base)
  {
  }

  // Whether the last try failed because the file could not take what arrived.
  bool file_failed() const { return m_file_failed; }
  // Whether the last try was answered with an error status (its hint was told then).
  bool refused() const { return m_refusal.has_value(); }
  // Whether another base may do better than the last try did.
  // Whether the package was found larger than the bound it is fetched with.
  bool too_large() const { return m_too_large; }

  // The hint for a failure that is no request's (a package too large, a full disk); empty when
  // there is none.
  std::string cause(bool too_large, std::uint64_t announced = 0) const
  {
    if (m_file.out_of_space()) {
      FailureFacts facts;
      facts.cause = FailureCause::disk_full;
      facts.path = m_file.path().parent_path().string();
      return failure_hint(facts, 0);
    }
    return too_large ? too_large_hint(m_announced_size != 0 ? m_announced_size : announced) : std::string();
  }

  bool another_base_may_serve() const
  {
    return !m_file_failed && (!m_refusal || quarzel::another_base_may_serve(*m_refusal));
  }

  // Whether the last try left the file further on than it found it, while the transfer as a whole
  // keeps the pace below which a single response is abandoned as stalled: such a try does not use
  // up one of the tries, and a server that drops every connection part-way still gets the package
  // through, but one that sends a trickle between drops does not hold the run for ever.
  bool progressed() const
  {
    if (!m_progressed) {
      return false;
    }
    const auto elapsed = std::chrono::steady_clock::now() - m_started;
    return elapsed < STALL_TIME ||
           static_cast<double>(m_received) >=
               static_cast<double>(STALL_BYTES_PER_SECOND) * std::chrono::duration<double>(elapsed).count();
  }

  // One try: a request for the rest, and one from the first byte when the server cannot send the
  // rest. A transfer that broke leaves its bytes flushed and recorded for the next try.
  HttpResult attempt()
  {
    const std::uint64_t before = m_file.size();
    bool start_again = false;
    HttpResult result = request(start_again);
    if (start_again) {
      restart();
      result = request(start_again);
    }
    m_progressed = m_file.size() > before;
    if (!result) {
      m_bar.reset();
      if (const auto flushed = m_file.checkpoint(); !flushed) {
        throw FileTrouble({flushed.error()});
      }
    }
    return result;
  }

private:
  std::string too_large_hint(std::uint64_t size) const
  {
    FailureFacts facts;
    facts.cause = FailureCause::package_too_large;
    facts.url = m_url;
    facts.size = size;
    facts.limit = m_max_package_size;
    facts.mirror = m_base.mirror;
    return failure_hint(facts, 0);
  }

  // Inside a response's callbacks the trouble ends that transfer, as any failure of a callback
  // does; between requests it ends the fetch.
  void restart()
  {
    if (auto restarted = m_file.restart(); !restarted) {
      throw FileTrouble(restarted.error());
    }
    m_listener.on_restart();
  }

  HttpResult request(bool& start_again)
  {
    m_refusal.reset();
    std::uint64_t offset = m_file.size();
    if (offset > 0 && !m_file.validator()) {
      // Bytes of a response that named no validator: nothing tells whether the rest still fits them.
      restart();
      offset = 0;
    }
    // An answer with a status worth another try: its body is not the package, and never reaches
    // the file.
    std::optional<HttpResponse> put_off;
    // A part of the package that nobody asked for: the transfer went wrong somewhere on the way.
    bool stray_part = false;
    HttpRequest request = request_through(m_access, m_url);
    // The client ends the transfer past this; on_piece bounds the whole package.
    request.max_body_bytes = m_max_package_size;
    request.mirror = m_base.mirror;
    if (offset > 0) {
      QLOG_DEBUG("Asking for {} from byte {}", ShownUrl{m_url}, offset);
      request.headers = {"Range: bytes=" + std::to_string(offset) + "-", "If-Range: " + *m_file.validator()};
    }
    request.on_headers = [&](const HttpResponse& response) -> Expected<void> {
      if (retried_status(response.status)) {
        put_off = response;
        return unexpected("HTTP " + std::to_string(response.status));
      }
      // An error page is neither the package nor a part of it: the request fails as its status says
      // (a 416 only says that the kept bytes cannot be continued).
      if (!is_success_status(response.status) && !(offset > 0 && response.status == 416)) {
        report_failure_hint(response.hint);
        m_refusal = response.status;
        return unexpected("HTTP " + std::to_string(response.status));
      }
      if (response.status == 206 && offset == 0) {
        stray_part = true;
        return unexpected(
            std::string("the server sent part of the package to a request for all of it (HTTP 206)"));
      }
      return take_headers(response, offset, start_again);
    };
    request.on_piece = [&](std::string_view piece) -> Expected<void> {
      if (m_file.size() + piece.size() > m_max_package_size) {
        m_too_large = true;
        return unexpected("the package exceeds " + std::to_string(m_max_package_size) + " bytes");
      }
      m_listener.on_piece(piece);
      m_received += piece.size();
      if (m_bar) {
        m_bar->advance(piece.size());
      }
      Expected<void> appended = m_file.append(piece);
      m_file_failed = !appended;
      return appended;
    };
    HttpResult result = http_get(request);
    if (put_off) {
      return std::move(*put_off);
    }
    if (stray_part && !result) {
      // Failed as a transfer cut off is, and tried again as one: its body was never the package.
      RequestFailure broken = result.error();
      broken.code = CURLE_PARTIAL_FILE;
      return unexpected(std::move(broken));
    }
    return result;
  }

  // Decides what the body of `response` is: the rest of the file (a 206 from `offset`), the whole
  // package (the file starts again with it), or nothing (`start_again`: ask for the whole).
  Expected<void> take_headers(const HttpResponse& response, std::uint64_t offset, bool& start_again)
  {
    std::optional<std::uint64_t> complete;
    bool continued = false;
    if (offset > 0) {
      if (response.status == 206) {
        const auto range = parse_content_range(header_value(response, "content-range"));
        if (!range || range->first != offset) {
          QLOG_INFO("The server sent another part of {}: starting again from its first byte",
                    ShownUrl{m_url});
          start_again = true;
          return unexpected("the server sent another part of the package");
        }
        // A server that overlooks If-Range sends the part of whatever it holds now.
        if (!may_be_same_response(*m_file.validator(),
                                  header_value(response, "etag"),
                                  header_value(response, "last-modified"))) {
          QLOG_INFO("The server sent part of another version of {}: starting again from its first byte",
                    ShownUrl{m_url});
          start_again = true;
          return unexpected("the server sent part of another version of the package");
        }
        continued = true;
        m_file.mark_continued();
        complete = range->complete;
      } else if (response.status == 416) {
        QLOG_INFO("The server cannot send the rest of {}: starting again from its first byte",
                  ShownUrl{m_url});
        start_again = true;
        return unexpected("the server cannot send the rest of the package (HTTP 416)");
      } else {
        QLOG_INFO("The server sent {} from its first byte (HTTP {}): starting again",
                  ShownUrl{m_url},
                  response.status);
        restart();
      }
    }
    if (!continued) {
      const bool success = response.status >= 200 && response.status < 300;
      const auto validator =
          success ? resume_validator(header_value(response, "etag"), header_value(response, "last-modified"))
                  : std::nullopt;
      if (success && !validator) {
        QLOG_DEBUG("{} names no validator to continue it with: a transfer cut off starts again",
                   ShownUrl{m_url});
      }
      m_file.begin(m_url, validator);
    }
    const auto announced = content_length(response);
    const auto length = announced ? whole_number(*announced) : std::nullopt;
    if (announced && !length && m_bar_title) {
      return unexpected("The Content-Length of the package is not a whole number: " +
                        display_text(*announced));
    }
    if (!complete && length) {
      complete = (continued ? offset : 0) + *length;
    }
    if (complete && *complete > m_max_package_size) {
      m_too_large = true;
      m_announced_size = *complete;
      return unexpected("The package announces " + std::to_string(*complete) +
                        " bytes, more than the limit of " + std::to_string(m_max_package_size));
    }
    m_file.expect(complete);
    if (m_bar_title) {
      m_bar.emplace(*m_bar_title, complete, continued ? offset : 0);
    }
    return {};
  }

  const std::string& m_url;
  const RepositoryAccess& m_access;
  std::uint64_t m_max_package_size;
  const std::optional<ProgressTitle>& m_bar_title;
  std::optional<ProgressBar>& m_bar;
  PackageFile& m_file;
  const PackageListener& m_listener;
  const BaseAttempt& m_base;
  bool m_file_failed = false;
  bool m_progressed = false;
  // Bytes received over all tries, and since when.
  std::uint64_t m_received = 0;
  std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
  // The error status that the last try was answered with.
  std::optional<long> m_refusal;
  bool m_too_large = false;
  // The size the response announced for a package too large; 0 when it announced none.
  std::uint64_t m_announced_size = 0;
};

} // namespace

Expected<std::string, PackageRequestFailure> fetch_signature(const std::string& url,
                                                             const RepositoryAccess& access,
                                                             const BaseAttempt& base,
                                                             const RetryPolicy& retry)
{
  HttpRequest request = request_through(access, url);
  request.max_body_bytes = SIGNATURE_BODY_LIMIT;
  request.time_limit = LISTING_AND_SIGNATURE_TIME_LIMIT;
  request.mirror = base.mirror;
  auto result = http_get_retrying(request, retry);
  const long status = result ? result->status : 0;
  if (!result || !is_success_status(status)) {
    const std::string why = result ? "HTTP " + std::to_string(status) : result.error().description;
    QLOG_ERROR("Failed to download the signature: {}, {}", ShownUrl{url}, ShownText{why});
    const std::string& hint = result ? result->hint : result.error().hint;
    report_failure_hint(hint.empty() ? request_failed_hint(url, why, base.mirror) : hint);
    return unexpected(
        PackageRequestFailure{"Failed to download " + display_url(url) + ": " + display_text(why),
                              "",
                              another_base_may_serve(status)});
  }
  QLOG_DEBUG("The signature was found: {}", ShownUrl{url});
  return std::move(result->body);
}

PackageFile::PackageFile(fs::path path, fs::path record_path, std::chrono::milliseconds checkpoint_interval)
    : m_path(std::move(path)), m_record_path(std::move(record_path)),
      m_checkpoint_interval(checkpoint_interval)
{
  m_block.reserve(k_write_block);
}

PackageFile::~PackageFile()
{
  // Closed first: Windows removes no file that is open.
  m_file = platform::AppendFile();
  std::error_code ec;
  if (m_keep && fs::is_regular_file(fs::symlink_status(m_record_path, ec))) {
    return;
  }
  if (!platform::non_regular_entry(m_path)) {
    remove_quietly(m_path);
  }
  remove_record();
}

std::optional<ResumeRecord> PackageFile::continuable(const std::string& url,
                                                     std::uint64_t max_package_size) const
{
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(m_record_path, ec))) {
    return std::nullopt; // no transfer of this version was cut off
  }
  auto record = read_resume_record(m_record_path);
  if (!record || record->url != url || record->bytes == 0 || record->bytes > max_package_size) {
    QLOG_DEBUG("Not continuing {}: its record is not one of {} within {} bytes",
               m_path.string(),
               ShownUrl{url},
               max_package_size);
    return std::nullopt;
  }
  const auto size = fs::file_size(m_path, ec);
  if (ec || size < record->bytes) {
    QLOG_DEBUG("Not continuing {}: it holds fewer bytes than its record names", m_path.string());
    return std::nullopt;
  }
  return record;
}

bool PackageFile::hash_kept_bytes(std::uint64_t kept, const std::function<void(std::string_view)>& on_piece)
{
  // Bytes past the recorded ones were never known to be on disk: after a power loss they may be
  // anything.
  std::error_code ec;
  fs::resize_file(m_path, kept, ec);
  if (ec) {
    return false;
  }
  std::ifstream in(m_path, std::ios::binary);
  std::string buffer(k_write_block, '\0');
  for (std::uint64_t hashed = 0; hashed < kept;) {
    const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), kept - hashed));
    if (!in.read(buffer.data(), wanted)) {
      return false;
    }
    on_piece(std::string_view(buffer.data(), static_cast<std::size_t>(wanted)));
    hashed += static_cast<std::uint64_t>(wanted);
  }
  return true;
}

Expected<std::uint64_t, PackageFileFailure>
PackageFile::open(const std::string& url,
                  std::uint64_t max_package_size,
                  const std::function<void(std::string_view)>& on_piece)
{
  // Under the download lock nothing else writes here: a regular file at this name is a partial
  // download of ours, anything else is not ours to write into or to remove, and it stays until
  // someone does.
  if (auto free = not_blocked(); !free) {
    return unexpected(free.error());
  }
  if (const auto record = continuable(url, max_package_size);
      record && hash_kept_bytes(record->bytes, on_piece)) {
    m_url = url;
    m_validator = record->validator;
    m_continued = true;
    m_written = record->bytes;
    m_size_at_checkpoint = m_written;
    if (auto opened = open_for_append(); !opened) {
      return unexpected(opened.error());
    }
    QLOG_INFO("Resuming the download of {} from byte {}", ShownUrl{url}, record->bytes);
    return record->bytes;
  }
  remove_record();
  remove_quietly(m_path);
  if (auto opened = open_for_append(); !opened) {
    return unexpected(opened.error());
  }
  return std::uint64_t{0};
}

Expected<void, PackageFileFailure> PackageFile::open_for_append()
{
  auto opened = platform::AppendFile::open(m_path, platform::AppendTo::regular_file);
  if (!opened) {
    m_file = platform::AppendFile();
    if (auto free = not_blocked(); !free) {
      return free;
    }
    return unexpected(
        PackageFileFailure{"Cannot create " + m_path.string() + ": " + opened.error().message()});
  }
  m_file = std::move(*opened);
  m_last_checkpoint = std::chrono::steady_clock::now();
  return {};
}

Expected<void, PackageFileFailure> PackageFile::not_blocked() const
{
  if (const auto entry = platform::non_regular_entry(m_path)) {
    return unexpected(PackageFileFailure{"Cannot download the package to " + m_path.string() + ": " + *entry +
                                             " is in its place; remove it.",
                                         true});
  }
  return {};
}

void PackageFile::remove_record()
{
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(m_record_path, ec))) {
    remove_quietly(m_record_path);
  }
}

Expected<void, PackageFileFailure> PackageFile::restart()
{
  m_file = platform::AppendFile();
  m_block.clear();
  m_written = 0;
  m_written_out = 0;
  m_size_at_checkpoint = 0;
  m_expected_size.reset();
  m_url.clear();
  m_validator.reset();
  m_continued = false;
  remove_record();
  std::error_code ec;
  if (!fs::remove(m_path, ec) && ec) {
    return unexpected(PackageFileFailure{"Cannot remove " + m_path.string() + ": " + ec.message()});
  }
  return open_for_append();
}

void PackageFile::begin(const std::string& url, const std::optional<std::string>& validator)
{
  m_url = url;
  m_validator = validator;
  m_continued = false;
}

Expected<void> PackageFile::append(std::string_view piece)
{
  m_block.append(piece);
  if (m_block.size() >= k_write_block) {
    if (auto written = write_block(); !written) {
      return written;
    }
  }
  const auto since = std::chrono::steady_clock::now() - m_last_checkpoint;
  if (since >= m_checkpoint_interval && !ending_within(since)) {
    return checkpoint();
  }
  return {};
}

bool PackageFile::ending_within(std::chrono::steady_clock::duration since) const
{
  // A checkpoint near the end of a transfer costs a flush (of most of the package, when the
  // transfer outruns the disk) and spares little: the rest, at the rate of late, comes sooner than
  // the next one would.
  const std::uint64_t arrived = size() - m_size_at_checkpoint;
  if (!m_expected_size || *m_expected_size <= size() || arrived == 0) {
    return false;
  }
  const auto rest = since * static_cast<double>(*m_expected_size - size()) / static_cast<double>(arrived);
  return rest < m_checkpoint_interval;
}

Expected<void> PackageFile::write_block()
{
  if (m_block.empty()) {
    return {};
  }
  const auto written = m_file.write(m_block);
  const std::size_t size = m_block.size();
  m_block.clear();
  if (!written) {
    m_out_of_space = written.error() == std::errc::no_space_on_device;
    return unexpected("Cannot write " + m_path.string() + ": " + written.error().message());
  }
  m_written += size;
  if (m_written - m_written_out >= k_write_out_step) {
    m_file.start_writing_out();
    m_written_out = m_written;
  }
  return {};
}

Expected<void> PackageFile::checkpoint()
{
  if (auto written = write_block(); !written) {
    return written;
  }
  m_size_at_checkpoint = m_written;
  const auto started = std::chrono::steady_clock::now();
  if (m_validator && m_written > 0) {
    if (const auto recorded = record_progress(); !recorded) {
      QLOG_DEBUG("Cannot record how far {} got: {}", m_path.string(), recorded.error());
    }
  }
  m_last_checkpoint = std::chrono::steady_clock::now();
  QLOG_DEBUG("{} bytes of {} on disk and recorded in {} ms",
             m_written,
             m_path.string(),
             std::chrono::duration_cast<std::chrono::milliseconds>(m_last_checkpoint - started).count());
  return {};
}

Expected<void> PackageFile::record_progress()
{
  // The bytes reach the disk before the record names them, and the record is replaced whole, so
  // that after a crash it never names bytes that were lost. The directory is not flushed: a crash
  // may then leave the record before (naming fewer bytes, flushed too) or none, and either only
  // costs some bytes fetched again.
  const auto failed = [](const std::string& what, const std::error_code& ec) {
    return unexpected(what + ": " + ec.message());
  };
  if (const auto synced = platform::sync_to_disk(m_path); !synced) {
    return failed("flushing it", synced.error());
  }
  const auto dir = platform::OpenDirectory::open(m_record_path.parent_path());
  if (!dir) {
    return failed("opening its directory", dir.error());
  }
  const auto text = format_resume_record({m_url, *m_validator, m_written});
  if (!text) {
    return unexpected("writing its record: " + text.error());
  }
  auto record = platform::ReplacementFile::create(*dir, m_record_path.filename().string());
  if (!record) {
    return failed("writing its record", record.error());
  }
  auto written = record->write(text->data(), text->size());
  if (written) {
    written = record->commit();
  }
  if (!written) {
    return failed("writing its record", written.error());
  }
  return {};
}

Expected<void, PackageFileFailure> PackageFile::finish()
{
  if (const auto written = write_block(); !written) {
    return unexpected(PackageFileFailure{written.error()});
  }
  m_file = platform::AppendFile();
  return {};
}

Expected<void, PackageRequestFailure> fetch_package(const std::string& url,
                                                    const RepositoryAccess& access,
                                                    std::uint64_t max_package_size,
                                                    const std::optional<ProgressTitle>& bar_title,
                                                    std::optional<ProgressBar>& bar,
                                                    PackageFile& file,
                                                    const PackageListener& listener,
                                                    const BaseAttempt& base,
                                                    const RetryPolicy& retry)
{
  PackageTransfer transfer(url, access, max_package_size, bar_title, bar, file, listener, base);
  RetryPolicy heeding = retry;
  heeding.cancel = access.cancel;
  const auto file_failure = [&](const PackageFileFailure& failure) {
    // A failure of the file is ours: another base would fail the same way. Something in the file's
    // place is told where the download ends.
    std::string hint = transfer.cause(false);
    if (hint.empty() && !failure.blocked) {
      hint = file_not_written_hint(file.path(), failure.message);
    }
    return unexpected(PackageRequestFailure{failure.message, std::move(hint), false, failure.blocked});
  };
  std::optional<HttpResult> tried;
  try {
    tried = with_retries(
        url, heeding, [&](int) { return transfer.attempt(); }, [&] { return transfer.progressed(); });
  } catch (const FileTrouble& trouble) {
    return file_failure(trouble.failure());
  } catch (const Cancelled&) {
    bar.reset();
    throw Cancelled(keep_cancelled_transfer(file));
  }
  HttpResult& result = *tried;
  if (!result) {
    const RequestFailure& failure = result.error();
    // Cut off: what arrived waits for the next download. Anything else will not end better then.
    if (retry_verdict(result).retry) {
      file.keep_for_resume();
    }
    const std::string description =
        "Failed to download " + display_url(url) + ": " + display_text(failure.description);
    // A failure of the file is ours: another base would fail the same way.
    PackageRequestFailure failed{description, failure.hint, transfer.another_base_may_serve()};
    // libcurl refuses a Content-Length past the bound before the headers reach the transfer.
    failed.too_large = transfer.too_large() || failure.too_large;
    if (failed.hint.empty()) {
      failed.hint = transfer.cause(failed.too_large, failure.announced_size);
    }
    if (failed.hint.empty() && !transfer.refused()) {
      failed.hint = transfer.file_failed() ? file_not_written_hint(file.path(), failure.description)
                                           : request_failed_hint(url, failure.description, base.mirror);
    }
    return unexpected(std::move(failed));
  }
  const auto& response = *result;
  report_failure_hint(response.hint);
  if (retried_status(response.status)) {
    // The server is in trouble, not the package: the bytes the file holds stay good.
    file.keep_for_resume();
    return unexpected(PackageRequestFailure{
        "Failed to download " + display_url(url) + ": HTTP " + std::to_string(response.status), "", true});
  }
  if (auto finished = file.finish(); !finished) {
    return file_failure(finished.error());
  }
  return {};
}

} // namespace quarzel
