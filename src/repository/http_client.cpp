#include "repository/http_client.h"

#include "common/constants.h"
#include "libraries/curl_api.h"
#include "platform/network_error.h"
#include "repository/body_buffer.h"
#include "repository/failure_diagnosis.h"
#include "repository/file_transfer.h"
#include "repository/proxy_endpoint.h"
#include "repository/url_parts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

namespace quarzel {

namespace {

constexpr long k_max_redirects = HTTP_MAX_REDIRECTS;

// The request's time limit in milliseconds (zero: none), cut to what its deadline leaves; a
// deadline already past leaves one millisecond, as zero would lift the limit.
long time_limit_ms(const HttpRequest& request)
{
  using std::chrono::milliseconds;
  long limit = static_cast<long>(std::chrono::duration_cast<milliseconds>(request.time_limit).count());
  if (request.deadline) {
    const auto left = std::chrono::ceil<milliseconds>(*request.deadline - std::chrono::steady_clock::now());
    const long left_ms = std::max(1L, static_cast<long>(left.count()));
    limit = limit == 0 ? left_ms : std::min(limit, left_ms);
  }
  return limit;
}

struct EasyDeleter
{
  void operator()(CURL* handle) const { curl_api().easy_cleanup(handle); }
};
struct ListDeleter
{
  void operator()(curl_slist* list) const { curl_api().slist_free_all(list); }
};
struct UrlDeleter
{
  void operator()(CURLU* url) const { curl_api().url_cleanup(url); }
};
struct CurlText
{
  void operator()(char* text) const { curl_api().free(text); }
};
using CurlString = std::unique_ptr<char, CurlText>;

// A handshake that the connection broke under (reset by the peer, or closed: OpenSSL's
// SSL_ERROR_SYSCALL) failed as any transfer whose connection broke, not for TLS.
bool connection_broke(const TransferOutcome& outcome)
{
  return platform::is_connection_reset(outcome.os_error) ||
         outcome.error_text.find("SSL_ERROR_SYSCALL") != std::string::npos;
}

// A certificate or a protocol failure.
bool is_tls_failure(const TransferOutcome& outcome)
{
  switch (outcome.code) {
  case CURLE_SSL_CONNECT_ERROR:
    return !connection_broke(outcome);
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_CRL_BADFILE:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
  case CURLE_SSL_ENGINE_INITFAILED:
    return true;
  default:
    return false;
  }
}

std::string trim(std::string_view text)
{
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::string lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

std::string escaped(CURL* handle, const std::string& text)
{
  CurlString result(curl_api().easy_escape(handle, text.data(), static_cast<int>(text.size())));
  return result ? std::string(result.get()) : std::string();
}

void replace_all(std::string& text, const std::string& secret, std::string_view mask)
{
  if (secret.empty()) {
    return;
  }
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size())) {
    text.replace(at, secret.size(), mask);
  }
}

// A URL taken apart by libcurl; every part is nothing when the URL cannot be parsed.
class ParsedUrl
{
public:
  explicit ParsedUrl(const std::string& url) : m_url(curl_api().url())
  {
    if (m_url && curl_api().url_set(m_url.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
      m_url.reset();
    }
  }

  std::optional<std::string> part(CURLUPart which) const
  {
    char* text = nullptr;
    if (!m_url || curl_api().url_get(m_url.get(), which, &text, 0) != CURLUE_OK || text == nullptr) {
      return std::nullopt;
    }
    return std::string(CurlString(text).get());
  }

private:
  std::unique_ptr<CURLU, UrlDeleter> m_url;
};

// One request on one easy handle. libcurl calls back into it while curl_easy_perform runs.
class Transfer
{
public:
  explicit Transfer(const HttpRequest& request) : m_request(request), m_handle(curl_api().easy_init()) {}

  HttpResult perform()
  {
    if (!m_handle) {
      return unexpected(RequestFailure{"cannot create an HTTP request", false, {}});
    }
    if (auto configured = configure(); !configured) {
      return unexpected(configured.error());
    }
    const CURLcode code = curl_api().easy_perform(m_handle.get());
    if (code == CURLE_ABORTED_BY_CALLBACK && m_request.cancel.requested()) {
      throw Cancelled();
    }
    if (code == CURLE_OK && !m_headers_delivered) {
      // An empty body: the headers still go to the caller.
      if (const auto delivered = deliver_headers(); !delivered) {
        m_abort_reason = delivered.error();
      }
    }
    if (m_abort_reason) {
      RequestFailure result = failure(*m_abort_reason, false);
      result.too_large = m_body_too_large;
      return unexpected(std::move(result));
    }
    if (code != CURLE_OK) {
      const std::string detail = m_error[0] != '\0' ? std::string(m_error) : curl_api().easy_strerror(code);
      const TransferOutcome facts = outcome(code, detail);
      RequestFailure result = failure(detail + " (curl error " + std::to_string(static_cast<int>(code)) + ")",
                                      is_tls_failure(facts));
      result.code = static_cast<int>(code);
      result.proxy_status = facts.connect_code;
      // libcurl refuses a size announced past the bound before any of the body arrives.
      result.too_large = code == CURLE_FILESIZE_EXCEEDED;
      if (result.too_large) {
        result.announced_size = announced_size();
      }
      const Diagnosis diagnosis = failure_hint_for(facts, m_request);
      result.hint = diagnosis.hint;
      result.untrusted_ca = diagnosis.cause == FailureCause::untrusted_certificate;
      return unexpected(std::move(result));
    }
    return std::move(m_response);
  }

  // One TLS handshake, unverified, and nothing sent over it: only to see what the server presents.
  std::optional<PresentedCertificate> probe_certificate()
  {
    if (!m_handle || !configure()) {
      return std::nullopt;
    }
    set(CURLOPT_CONNECT_ONLY, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
    set(CURLOPT_CERTINFO, 1L);
    if (m_setup_error != CURLE_OK || curl_api().easy_perform(m_handle.get()) != CURLE_OK) {
      return std::nullopt;
    }
    curl_certinfo* chain = nullptr;
    if (curl_api().easy_getinfo(m_handle.get(), CURLINFO_CERTINFO, &chain) != CURLE_OK || chain == nullptr ||
        chain->num_of_certs < 1) {
      return std::nullopt;
    }
    // The first is the server's own certificate.
    PresentedCertificate certificate;
    for (const curl_slist* item = chain->certinfo[0]; item != nullptr; item = item->next) {
      const std::string_view line(item->data);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) {
        continue;
      }
      const auto name = line.substr(0, colon);
      const std::string value = trim(line.substr(colon + 1));
      if (name == "Subject") {
        certificate.subject = value;
      } else if (name == "Issuer") {
        certificate.issuer = value;
      } else if (name == "Start date") {
        certificate.start_date = value;
      } else if (name == "Expire date") {
        certificate.expire_date = value;
      } else if (name == "X509v3 Subject Alternative Name") {
        certificate.names = value;
      }
    }
    return certificate;
  }

private:
  // Fails when an option cannot be set (an older libcurl, for instance).
  Expected<void, RequestFailure> configure()
  {
    const bool https = is_https_url(m_request.url);
    m_headers.reset(header_list(m_request.headers));
    const std::string user_agent = "quarzel-bootstrap/" + BOOTSTRAP_FULL_VERSION();

    set(CURLOPT_ERRORBUFFER, m_error);
    set(CURLOPT_URL, m_request.url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HTTPHEADER, m_headers.get());
    set(CURLOPT_USERAGENT, user_agent.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, k_max_redirects);
    // A request made over https never continues in the clear.
    set(CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(HTTP_CONNECT_LIMIT.count()));
    set(CURLOPT_TIMEOUT_MS, time_limit_ms(m_request));
    set(CURLOPT_LOW_SPEED_LIMIT, m_request.stall_bytes_per_second);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_request.stall_time.count()));
    set(CURLOPT_BUFFERSIZE, static_cast<long>(HTTP_RECEIVE_SIZE));
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_request.max_body_bytes));
    set(CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
    set(CURLOPT_WRITEDATA, this);
    if (m_request.cancel.active()) {
      // libcurl calls it about once a second, and more often while bytes arrive: a stalled server
      // or a connection that is still being made ends as soon as the user asks.
      set(CURLOPT_XFERINFOFUNCTION, &Transfer::progress_callback);
      set(CURLOPT_XFERINFODATA, this);
      set(CURLOPT_NOPROGRESS, 0L);
    }
    if (const auto& bundle = m_request.ca_bundle) {
      // The bundle alone: the system's CA directory would otherwise stay trusted beside it.
      set(CURLOPT_CAINFO, bundle->c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    configure_proxy();
    if (m_setup_error != CURLE_OK) {
      return unexpected(failure(
          std::string("cannot set up the HTTP request: ") + curl_api().easy_strerror(m_setup_error), false));
    }
    return {};
  }

  // With proxies given, their proxy serves both schemes, whatever the proxy variables say. The
  // credentials go apart from the URL: libcurl percent-decodes them, so each part is escaped
  // first and reaches the proxy byte for byte.
  void configure_proxy()
  {
    const auto proxy = proxy_for(m_request.proxies, m_request.url);
    if (!proxy) {
      return;
    }
    set(CURLOPT_PROXY, proxy->address.c_str());
    set(CURLOPT_NOPROXY, "");
    if (proxy->user || proxy->password) {
      m_password = proxy->password.value_or("");
      const std::string user_password =
          escaped(m_handle.get(), proxy->user.value_or("")) + ":" + escaped(m_handle.get(), m_password);
      set(CURLOPT_PROXYUSERPWD, user_password.c_str());
    }
  }

  TransferOutcome outcome(CURLcode code, const std::string& detail) const
  {
    TransferOutcome result;
    result.code = code;
    result.url = m_request.url;
    result.error_text = detail;
    const char* url = nullptr;
    if (curl_api().easy_getinfo(m_handle.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
      result.url = url;
    }
    curl_api().easy_getinfo(m_handle.get(), CURLINFO_OS_ERRNO, &result.os_error);
    curl_api().easy_getinfo(m_handle.get(), CURLINFO_HTTP_CONNECTCODE, &result.connect_code);
    return result;
  }

  template <typename Value> void set(CURLoption option, Value value)
  {
    const CURLcode code = curl_api().easy_setopt(m_handle.get(), option, value);
    if (code != CURLE_OK && m_setup_error == CURLE_OK) {
      m_setup_error = code;
    }
  }

  static curl_slist* header_list(const std::vector<std::string>& extra)
  {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : NO_CACHE_HEADERS) {
      list = curl_api().slist_append(list, (std::string(name) + ": " + value).c_str());
    }
    for (const auto& header : extra) {
      list = curl_api().slist_append(list, header.c_str());
    }
    return list;
  }

  RequestFailure failure(std::string description, bool tls) const
  {
    // Nothing that reaches a log or a terminal carries the proxy password.
    if (!m_password.empty()) {
      replace_all(description, m_password, "***");
      replace_all(description, escaped(m_handle.get(), m_password), "***");
    }
    return RequestFailure{std::move(description), tls, {}};
  }

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self)
  {
    try {
      static_cast<Transfer*>(self)->take_header_line(std::string_view(data, size * count));
    } catch (const std::exception& failure) {
      static_cast<Transfer*>(self)->m_abort_reason = failure.what();
      return 0;
    }
    return size * count;
  }

  // The Content-Length of the response, when it names a whole number; 0 otherwise.
  std::uint64_t announced_size() const
  {
    const auto header = m_response.headers.find("content-length");
    std::uint64_t size = 0;
    if (header != m_response.headers.end()) {
      const std::string& text = header->second;
      std::from_chars(text.data(), text.data() + text.size(), size);
    }
    curl_off_t reported = -1;
    if (size == 0 &&
        curl_api().easy_getinfo(m_handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reported) == CURLE_OK &&
        reported > 0) {
      size = static_cast<std::uint64_t>(reported);
    }
    return size;
  }

  // Each response of a redirect chain (and a proxy's CONNECT answer) starts with its status line;
  // only the last one's headers are kept.
  void take_header_line(std::string_view line)
  {
    if (line.starts_with("HTTP/")) {
      m_response.headers.clear();
      return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      return;
    }
    m_response.headers.insert_or_assign(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }

  static int progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
  {
    return static_cast<Transfer*>(self)->m_request.cancel.requested() ? 1 : 0;
  }

  static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self)
  {
    auto* transfer = static_cast<Transfer*>(self);
    // Nothing may unwind through libcurl: a failing callback (out of memory, say) aborts instead.
    try {
      if (const auto taken = transfer->take_body(std::string_view(data, size * count)); !taken) {
        transfer->m_abort_reason = taken.error();
      }
    } catch (const std::exception& failure) {
      transfer->m_abort_reason = failure.what();
    }
    return transfer->m_abort_reason ? 0 : size * count;
  }

  Expected<void> take_body(std::string_view data)
  {
    if (!m_headers_delivered) {
      if (auto delivered = deliver_headers(); !delivered) {
        return delivered;
      }
    }
    // libcurl does not stop a chunked or unannounced body by size, so the count is kept here.
    m_received += data.size();
    if (m_received > m_request.max_body_bytes) {
      m_body_too_large = true;
      return unexpected("the response body exceeds " + std::to_string(m_request.max_body_bytes) + " bytes");
    }
    while (!data.empty()) {
      const auto piece = data.substr(0, HTTP_PIECE_SIZE);
      data.remove_prefix(piece.size());
      if (!m_request.on_piece) {
        keep(piece);
      } else if (auto taken = m_request.on_piece(piece); !taken) {
        return taken;
      }
    }
    return {};
  }

  // The string's own growth doubles past the limit (a body just over half the limit would take
  // twice the limit), so it is grown here, to at most the limit. Received bytes never pass the
  // limit (take_body checks first).
  void keep(std::string_view piece)
  {
    std::string& body = m_response.body;
    const std::size_t needed = body.size() + piece.size();
    if (needed > body.capacity()) {
      std::string grown;
      grown.reserve(next_capacity(body.capacity(), needed, m_request.max_body_bytes));
      grown.append(body);
      body.swap(grown);
    }
    body.append(piece);
  }

  Expected<void> deliver_headers()
  {
    m_headers_delivered = true;
    curl_api().easy_getinfo(m_handle.get(), CURLINFO_RESPONSE_CODE, &m_response.status);
    const char* url = nullptr;
    curl_api().easy_getinfo(m_handle.get(), CURLINFO_EFFECTIVE_URL, &url);
    m_response.hint = status_hint_for(m_response.status, url != nullptr ? url : m_request.url, m_request);
    if (!m_request.on_piece) {
      reserve_announced_length();
    }
    return m_request.on_headers ? m_request.on_headers(m_response) : Expected<void>();
  }

  // A body kept whole is allocated once at its announced size (within the limit) instead of
  // growing piece by piece, each growth copying it into fresh memory.
  void reserve_announced_length()
  {
    const auto header = m_response.headers.find("content-length");
    if (header == m_response.headers.end()) {
      return;
    }
    std::uint64_t length = 0;
    const std::string& text = header->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error == std::errc() && end == text.data() + text.size() && length <= m_request.max_body_bytes) {
      m_response.body.reserve(static_cast<std::size_t>(length));
    }
  }

  const HttpRequest& m_request;
  std::unique_ptr<CURL, EasyDeleter> m_handle;
  std::unique_ptr<curl_slist, ListDeleter> m_headers;
  HttpResponse m_response;
  bool m_headers_delivered = false;
  std::uint64_t m_received = 0;
  // Why a callback ended the transfer, once one has.
  std::optional<std::string> m_abort_reason;
  bool m_body_too_large = false;
  std::string m_password;
  CURLcode m_setup_error = CURLE_OK;
  char m_error[CURL_ERROR_SIZE] = {};
};

} // namespace

HttpResult http_get(const HttpRequest& request)
{
  if (is_file_url(request.url)) {
    return file_get(request);
  }
  return Transfer(request).perform();
}

std::optional<PresentedCertificate> presented_certificate(const std::string& url,
                                                          const std::optional<Proxies>& proxies)
{
  HttpRequest request;
  request.url = url;
  request.proxies = proxies;
  request.time_limit = HTTP_CONNECT_LIMIT;
  return Transfer(request).probe_certificate();
}

std::pair<std::optional<std::string>, std::optional<std::string>> url_host_port(const std::string& url)
{
  const ParsedUrl parsed(url);
  return {parsed.part(CURLUPART_HOST), parsed.part(CURLUPART_PORT)};
}

} // namespace quarzel
