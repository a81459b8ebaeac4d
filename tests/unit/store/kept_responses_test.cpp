/*
 * Keeps HTTP responses on disk as a pair of files, a body and a record beside it with ".record"
 * added to the name, and checks when a pair still counts as a copy. The tests write a pair with
 * keep_response, alter it or ask for it in another way, and read it back with read_kept_response,
 * which gives nothing when the two files, the URL or the size bound do not agree. A failed read is
 * an empty result, so callers see a spoiled copy just as they see a missing one.
 */
#include "store/kept_responses.h"

#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quarzel {
namespace {

class KeptResponses : public test::TempDirTest
{
protected:
  const std::string url = "https://host/1.2/linux_x86_64/index.json";
  // Built from url, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  const std::string name = kept_response_name("listing", url);

  KeptResponse sample() const
  {
    return {{url, "\"abc\"", "Sat, 02 Jan 2027 07:00:00 GMT", 1800000000, 3600, 0, ""}, "[\"a\", \"b\"]"};
  }
};

TEST_F(KeptResponses, WhatIsKeptReadsBackAndARenewedRecordKeepsTheBody)
{
  EXPECT_FALSE(read_kept_response(tmp(), name, url, 1024)) << "nothing kept yet";
  ASSERT_TRUE(keep_response(tmp(), name, sample()).has_value());

  auto kept = read_kept_response(tmp(), name, url, 1024);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, sample().body);
  EXPECT_EQ(kept->record.etag, "\"abc\"");
  EXPECT_EQ(kept->record.max_age, 3600);

  // The renewal passes no body: the read that follows shows that the body file written earlier
  // still fits the changed record.
  kept->record.confirmed_at += 60;
  kept->record.etag = "\"def\"";
  ASSERT_TRUE(keep_record(tmp(), name, kept->record).has_value());
  const auto renewed = read_kept_response(tmp(), name, url, 1024);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->record, kept->record);
  EXPECT_EQ(renewed->body, sample().body);

  ASSERT_TRUE(forget_kept_response(tmp(), name).has_value());
  EXPECT_FALSE(read_kept_response(tmp(), name, url, 1024));
  // Nothing at all is left, neither of the two files nor a temporary one.
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(KeptResponses, APairThatDoesNotFitIsNoCopy)
{
  struct Case
  {
    const char* why;
    // A plain function pointer takes only lambdas without captures, so the paths come in as
    // arguments.
    void (*spoil)(const fs::path& body, const fs::path& record);
  };
  std::vector<Case> cases = {
      {"a body changed under the same size",
       [](const fs::path& body, const fs::path&) { test::write_bytes(body, "[\"a\", \"c\"]"); }},
      {"a body cut short", [](const fs::path& body, const fs::path&) { test::write_bytes(body, "[\"a\""); }},
      {"a record that is not one",
       [](const fs::path&, const fs::path& record) { test::write_bytes(record, "{\"url\": 1}"); }},
      {"a record that is a directory",
       [](const fs::path&, const fs::path& record) {
         // The file has to go first: a directory cannot be made under a name that a file still
         // holds.
         fs::remove(record);
         fs::create_directory(record);
       }},
  };
#ifndef _WIN32 // links need rights a test cannot count on there
  cases.push_back({"a body that is a link", [](const fs::path& body, const fs::path&) {
                     // The target keeps the very bytes that were stored, so only the link itself
                     // can be the reason for the refusal.
                     const fs::path elsewhere = body.parent_path() / "elsewhere";
                     fs::rename(body, elsewhere);
                     fs::create_symlink(elsewhere, body);
                   }});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::error_code ec;
    // The case before may have left a link, its target or a directory under these names. The error
    // code keeps a missing path from throwing.
    fs::remove_all(tmp() / "elsewhere", ec);
    fs::remove_all(tmp() / (name + ".record"), ec);
    fs::remove_all(tmp() / name, ec);
    ASSERT_TRUE(keep_response(tmp(), name, sample()).has_value());
    c.spoil(tmp() / name, tmp() / (name + ".record"));
    EXPECT_FALSE(read_kept_response(tmp(), name, url, 1024));
  }
}

TEST_F(KeptResponses, ACopyServesOnlyItsOwnUrlAndSize)
{
  ASSERT_TRUE(keep_response(tmp(), name, sample()).has_value());
  EXPECT_FALSE(read_kept_response(tmp(), name, "https://other/index.json", 1024));
  // The body has 10 bytes and the bound is 9.
  EXPECT_FALSE(read_kept_response(tmp(), name, url, sample().body.size() - 1)) << "larger than the bound";
  EXPECT_NE(kept_response_name("listing", url), kept_response_name("manifest", url));
  EXPECT_NE(kept_response_name("listing", url), kept_response_name("listing", url + "x"));
}

TEST_F(KeptResponses, AValidatorThatCouldNotBeSentBackIsNeverKept)
{
  KeptResponse response = sample();
  // Sent back in a request header, the line break would begin a header of its own. Keeping still
  // succeeds: only this field is emptied.
  response.record.etag = "\"a\"\r\nX-Injected: 1";
  ASSERT_TRUE(keep_response(tmp(), name, response).has_value());
  const auto kept = read_kept_response(tmp(), name, url, 1024);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->record.etag, "");
  EXPECT_EQ(kept->record.last_modified, sample().record.last_modified);
}

} // namespace
} // namespace quarzel
