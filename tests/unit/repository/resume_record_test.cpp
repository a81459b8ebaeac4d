#include "repository/resume_record.h"

#include <gtest/gtest.h>

namespace quarzel {
namespace {

TEST(ResumeRecord, ReadsBackWhatItWrites)
{
  for (const ResumeRecord& record :
       {ResumeRecord{"http://host/1.2/p.zip", "\"abc\"", 1},
        ResumeRecord{"https://u:p@host/x y.zip?a=\"b\"", "Wed, 21 Oct 2015 07:28:00 GMT", 1ull << 40}}) {
    SCOPED_TRACE(record.url);
    EXPECT_EQ(parse_resume_record(format_resume_record(record)), record);
  }
}

TEST(ResumeRecord, AnythingButAWholeRecordIsNone)
{
  for (const std::string text : {
           "",
           "{",
           "[]",
           "null",
           R"({"url": "http://h/p.zip", "validator": "\"e\""})",
           R"({"url": "http://h/p.zip", "validator": "\"e\"", "bytes": -1})",
           R"({"url": "http://h/p.zip", "validator": "\"e\"", "bytes": 1.5})",
           R"({"url": "http://h/p.zip", "validator": "\"e\"", "bytes": "12"})",
           R"({"url": "", "validator": "\"e\"", "bytes": 12})",
           R"({"url": "http://h/p.zip", "validator": "", "bytes": 12})",
           R"({"url": 1, "validator": "\"e\"", "bytes": 12})",
           R"({"url": "http://h/p.zip", "validator": "\"e\"", "bytes": 12, "more": 1})",
           R"({"url": "http://h/p.zip", "validator": "\"e\"", "bytes": 12} trailing)",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_resume_record(text), std::nullopt);
  }
}

TEST(ResumeValidator, PrefersAStrongETag)
{
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  EXPECT_EQ(resume_validator("\"abc\"", date), "\"abc\"");
  EXPECT_EQ(resume_validator("W/\"abc\"", date), date);
  EXPECT_EQ(resume_validator("", date), date);
  EXPECT_EQ(resume_validator("\"abc\"", ""), "\"abc\"");
  EXPECT_EQ(resume_validator("W/\"abc\"", ""), std::nullopt);
  EXPECT_EQ(resume_validator("", ""), std::nullopt);
}

TEST(ContentRange, ReadsTheFirstByteAndTheCompleteLength)
{
  struct Case
  {
    std::string value;
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> complete;
  };
  const std::vector<Case> cases{
      {"bytes 100-199/200", 100, 200},
      {"bytes 0-0/1", 0, 1},
      {"bytes 100-199/*", 100, std::nullopt},
      {"bytes 100-199/199", std::nullopt, std::nullopt}, // the complete length must exceed the last byte
      {"bytes 200-100/300", std::nullopt, std::nullopt},
      {"bytes */200", std::nullopt, std::nullopt},
      {"bytes 100-/200", std::nullopt, std::nullopt},
      {"bytes -100/200", std::nullopt, std::nullopt},
      {"items 100-199/200", std::nullopt, std::nullopt},
      {"bytes 1e2-199/200", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto range = parse_content_range(c.value);
    ASSERT_EQ(range.has_value(), c.first.has_value());
    if (range) {
      EXPECT_EQ(range->first, *c.first);
      EXPECT_EQ(range->complete, c.complete);
    }
  }
}

} // namespace
} // namespace quarzel
