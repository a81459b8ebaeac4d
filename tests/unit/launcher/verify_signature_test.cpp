/*
 * Checks what answer_verify_signature returns, prints and logs for a stand-alone executable file
 * and the signature beside it. SetUp writes the executable, each test or table row then prepares
 * the signature file, and run() makes the call while capturing both output streams and the log
 * into an Outcome. The success test compares that Outcome directly; the failure tests share
 * expect_failure and differ in the message they expect.
 */
#include "launcher/verify_signature.h"

#include "support/log_capture.h"
#include "support/signing.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quarzel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Both messages are compared whole with the captured error stream, the final newline included, so
// extra output of any kind fails the test.
constexpr const char* k_open_failure = "Failed to open the signature file. It must exist in the same "
                                       "directory as quarzel and named quarzel.signature\n";
constexpr const char* k_verify_failure = "Failed to verify the signature. Either the signature file is not "
                                         "valid or quarzel binary is not valid.\n";

class VerifySelf : public test::TempDirTest
{
protected:
  void SetUp() override
  {
    TempDirTest::SetUp();
    // The content is 70017 bytes long, above 64 KiB (65536), and its tail differs from the filler,
    // so the signed data does not fit in one buffer of that size.
    test::write_bytes(executable(), std::string(70000, 'x') + "quarzel bootstrap");
  }

  fs::path executable() const { return tmp() / "quarzel"; }
  fs::path signature() const { return tmp() / "quarzel.signature"; }

  struct Outcome
  {
    int status;
    std::string out;
    std::string err;
    std::vector<test::LogLine> log;
  };
  Outcome run() const
  {
    // The shared key is the sole key accepted here, which is what makes a signature from
    // other_key_pair() fail.
    const PublicKeys keys{PublicKey::from_pkcs1_pem(test::shared_key_pair().public_pem_text())};
    // The captures must be in place before the call. GoogleTest allows one capturer per stream at
    // a time, so both are collected again below before run() can be called for the next case.
    test::LogCapture log;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = answer_verify_signature(executable().string(), keys);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    return {status, out, err, log.lines()};
  }

  // A failure: status 1, one red line on the error stream, and one error line in the log.
  static void expect_failure(const Outcome& outcome, const std::string& err, const std::string& log_start)
  {
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, err);
    // A fatal check, because the lines below index the first entry. It leaves this helper only;
    // the calling test goes on with its next case.
    ASSERT_EQ(outcome.log.size(), 1U);
    EXPECT_EQ(outcome.log[0].level, "error");
    EXPECT_THAT(outcome.log[0].message, StartsWith(log_start));
  }
};

TEST_F(VerifySelf, ValidSignaturePrintsTheGreenLineOnTheOutputStream)
{
  test::write_bytes(signature(), test::sign_file(test::shared_key_pair(), executable()));
  const Outcome outcome = run();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "Verified the signature. quarzel executable is valid.\n");
  EXPECT_EQ(outcome.err, "");
  // Derived from the same PEM text that run() passes in, so the log line must name the key that
  // matched.
  const std::string fingerprint =
      PublicKey::from_pkcs1_pem(test::shared_key_pair().public_pem_text()).fingerprint();
  const std::vector<test::LogLine> expected{
      {"info", "The signature verifies with the public key " + fingerprint}};
  EXPECT_EQ(outcome.log, expected);
}

TEST_F(VerifySelf, SignatureThatCannotBeReadGivesTheOpenFailure)
{
  // The order matters because the cases share one directory: "missing" needs the signature path
  // still free, and the next case then puts a directory there.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"missing", [] {}},
      {"a directory", [this] { fs::create_directory(signature()); }},
  };
  for (const auto& [label, prepare] : cases) {
    SCOPED_TRACE(label);
    prepare();
    expect_failure(run(), k_open_failure, "Failed to open a signature file: " + signature().string());
  }
}

TEST_F(VerifySelf, BadSignatureOrUnreadableExecutableGivesTheVerificationFailure)
{
  const auto& key = test::shared_key_pair();
  // Each case overwrites the signature left by the one before. "executable missing" stays last,
  // since the others sign or verify the file that it removes. An empty signature file can be
  // opened, so it belongs here and not with the open failures.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"empty", [this] { test::write_bytes(signature(), ""); }},
      {"one byte short",
       [&] { test::write_bytes(signature(), test::sign_file(key, executable()).substr(1)); }},
      {"other content", [&] { test::write_bytes(signature(), test::sign_bytes(key, "other")); }},
      {"other key",
       [&] { test::write_bytes(signature(), test::sign_file(test::other_key_pair(), executable())); }},
      {"executable missing",
       [&] {
         // Signing reads the executable, so it has to come before the removal.
         test::write_bytes(signature(), test::sign_file(key, executable()));
         fs::remove(executable());
       }},
  };
  for (const auto& [label, prepare] : cases) {
    SCOPED_TRACE(label);
    prepare();
    expect_failure(run(), k_verify_failure, "Failed to verify the signature: ");
  }
}

} // namespace
} // namespace quarzel
