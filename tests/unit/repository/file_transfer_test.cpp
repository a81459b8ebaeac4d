/*
 * Asks http_get for file URLs and checks that a local file comes back the way a server's answer
 * does. A fixture writes package.zip with known noise into a temporary folder before a test
 * starts; the tests turn paths below that folder into URLs, change limits or callbacks on the
 * request, and compare what comes back. Two outcomes are kept apart: a response, whose status may
 * be 404 and which can carry a hint, and a failure with description, hint and flags.
 */
#include "repository/file_transfer.h"

#include "repository/repository_fixture.h"
#include "support/files.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace quarzel {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

HttpRequest request_for(const std::string& url)
{
  HttpRequest request;
  request.url = url;
  return request;
}

class FileTransfer : public test::TempDirTest
{
protected:
  void SetUp() override
  {
    // The base class goes first, since folder() is built on the tmp() it provides.
    TempDirTest::SetUp();
    test::put_file(folder() / "package.zip", content());
  }
  // A folder with a blank in its name, as shares have.
  fs::path folder() const { return tmp() / "the share"; }
  const std::string& content() const { return m_content; }

private:
  // The noise must be at least HTTP_PIECE_SIZE bytes long, or the largest piece in the streaming
  // test could not equal that size.
  std::string m_content = test::noise(100000, 11);
};

TEST(IsFileUrl, TakesTheSchemeInAnyCase)
{
  EXPECT_TRUE(is_file_url("file:///srv/share"));
  EXPECT_TRUE(is_file_url("FILE:///srv/share"));
  // The scheme counts at the start alone; the same text inside a path does not make a file URL.
  EXPECT_FALSE(is_file_url("https://host/file:///x"));
  // Shorter than the scheme itself, so the comparison must cope with a text that ends early.
  EXPECT_FALSE(is_file_url("fil"));
}

TEST_F(FileTransfer, AFileReadsAsAResponseWholeOrInPieces)
{
  const std::string url = test::file_url(folder() / "package.zip");
  const auto whole = http_get(request_for(url));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole.value().status, 200);
  EXPECT_EQ(whole.value().body, content());
  EXPECT_EQ(whole.value().hint, "");

  HttpRequest streamed = request_for(url);
  std::string announced;
  std::string pieces;
  std::size_t largest = 0;
  streamed.on_headers = [&](const HttpResponse& response) -> Expected<void> {
    // at() throws when the header is absent, so a response without a length fails the test here
    // too.
    announced = response.headers.at("content-length");
    return {};
  };
  streamed.on_piece = [&](std::string_view piece) -> Expected<void> {
    pieces.append(piece);
    largest = std::max(largest, piece.size());
    return {};
  };
  const auto result = http_get(streamed);
  ASSERT_TRUE(result.has_value());
  // With on_piece set, the bytes go to the callback and the returned body stays empty.
  EXPECT_EQ(result.value().body, "");
  EXPECT_EQ(announced, std::to_string(content().size()));
  EXPECT_EQ(pieces, content());
  // Equality, not a mere upper bound: reading a file has to hand over full pieces.
  EXPECT_EQ(largest, HTTP_PIECE_SIZE);
}

TEST_F(FileTransfer, EscapesAndTheLocalHostAreUnderstood)
{
  std::string escaped = test::file_url(folder() / "package.zip");
  // %20 is the blank and %61 the letter a, so the nine characters decode to the same folder name.
  escaped.replace(escaped.find("the share"), 9, "the%20sh%61re");
  std::string on_localhost = escaped;
  on_localhost.insert(7, "localhost");
  for (const auto& url : {escaped, on_localhost, escaped + "?query#fragment"}) {
    SCOPED_TRACE(url);
    const auto result = http_get(request_for(url));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result.value().body, content());
  }
}

// A missing file answers as a server does for nothing there; whatever is not a readable file fails
// as a request without a response, at once, and both tell the user in a hint.
TEST_F(FileTransfer, AMissingFileIsA404AndAnythingElseAFailure)
{
  // Neither the folder 1.2 nor the file exists, so an absent parent folder must give 404 as well.
  const std::string missing = test::file_url(folder() / "1.2" / "index.json");
  const auto not_there = http_get(request_for(missing));
  ASSERT_TRUE(not_there.has_value());
  EXPECT_EQ(not_there.value().status, 404);
  EXPECT_EQ(not_there.value().body, "");
  EXPECT_EQ(not_there.value().hint,
            "Hint: there is no file at " + missing +
                ": check the repository URL (repository_base_url) and that the folder holds this version.");

  struct Case
  {
    std::string name;
    std::string url;
    std::string reason;
  };
  std::vector<Case> cases{
      {"a folder", test::file_url(folder()), "it is not a regular file"},
      {"no path", "file://", "it names no file of this machine"},
      {"an escaped NUL", test::file_url(folder()) + "/x%00", "it names no file of this machine"},
      {"a broken escape", test::file_url(folder()) + "/x%4", "it names no file of this machine"},
  };
#ifndef _WIN32
  // A FIFO is never waited on: nothing writes to this one.
  ASSERT_EQ(mkfifo((folder() / "fifo").c_str(), 0600), 0);
  cases.push_back({"a FIFO", test::file_url(folder() / "fifo"), "it is not a regular file"});
  cases.push_back({"another machine", "file://server/share/index.json", "it names no file of this machine"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = http_get(request_for(c.url));
    ASSERT_FALSE(result.has_value());
    const auto& failure = result.error();
    EXPECT_EQ(failure.description, "Cannot read " + c.url + ": " + c.reason);
    EXPECT_FALSE(failure.tls);
    EXPECT_EQ(
        failure.hint,
        "Hint: " + c.url + " cannot be read (" + c.reason +
            "): check the repository URL (repository_base_url) and that the folder and its files can be "
            "read.");
  }
}

TEST_F(FileTransfer, TheBodyLimitAndTheCallbacksEndTheRead)
{
  HttpRequest bounded = request_for(test::file_url(folder() / "package.zip"));
  // One byte short: 100000 bytes against a limit of 99999.
  bounded.max_body_bytes = content().size() - 1;
  const auto too_large = http_get(bounded);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().description,
            "the response body exceeds " + std::to_string(content().size() - 1) + " bytes");
  EXPECT_TRUE(too_large.error().too_large);

  // The limit is inclusive, so the body now fits and the refusal from on_headers is what ends the
  // request.
  bounded.max_body_bytes = content().size();
  bounded.on_headers = [](const HttpResponse&) -> Expected<void> { return unexpected("not wanted"); };
  const auto refused = http_get(bounded);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().description, "not wanted");
  EXPECT_FALSE(refused.error().too_large);
}

TEST_F(FileTransfer, AMirrorsHintNamesTheMirror)
{
  // SetUp writes no index.json, so the answer is a 404 that carries a hint.
  HttpRequest request = request_for(test::file_url(folder() / "index.json"));
  request.mirror = test::file_url(folder());
  const auto result = http_get(request);
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(result.value().hint,
              HasSubstr(": check the mirror " + request.mirror + " (repository_mirror_urls) and"));
}

// A server cannot send the client to a file: libcurl speaks only http and https.
TEST_F(FileTransfer, ARedirectNeverLeadsToAFile)
{
  // The target exists and can be read, so following the redirect would succeed and the test would
  // notice.
  test::PeerProcess server(
      "static_server",
      {"--directory", folder().string(), "--redirect", "/r=" + test::file_url(folder() / "package.zip")},
      tmp());
  const auto result = http_get(request_for(server.url() + "/r"));
  ASSERT_FALSE(result.has_value());
  // Windows' libcurl refuses the drive-letter URL before it looks at the protocol.
  EXPECT_THAT(
      result.error().description,
      AnyOf(StartsWith("Protocol \"file\" not supported"), StartsWith("URL using bad/illegal format")));
}

} // namespace
} // namespace quarzel
