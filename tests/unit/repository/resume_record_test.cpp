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
    const auto text = format_resume_record(record);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(parse_resume_record(*text), record);
  }
}

TEST(ResumeRecord, TextThatJsonCannotHoldIsAFailureNotAnException)
{
  for (const ResumeRecord& record : {ResumeRecord{"http://host/\xff/p.zip", "\"abc\"", 1},
                                     ResumeRecord{"http://host/p.zip", "\"a\xc3\"", 1}}) {
    SCOPED_TRACE(record.url);
    EXPECT_FALSE(format_resume_record(record).has_value());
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
           // A validator that would go back in If-Range with a line break or a control in it.
           R"({"url": "http://h/p.zip", "validator": "\"e\r\nX-Injected: 1\"", "bytes": 12})",
           R"({"url": "http://h/p.zip", "validator": "\"e\n\"", "bytes": 12})",
           R"({"url": "http://h/p.zip", "validator": "\"e\u001b\"", "bytes": 12})",
           R"({"url": "http://h/p.zip", "validator": "\"\u00e9\"", "bytes": 12})",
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

TEST(ResumeValidator, OnlyPrintableAsciiCanBeSentBack)
{
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  for (const std::string bad :
       {"\"a\rX-Injected: 1\"", "\"a\nb\"", "\"a\x1b[2J\"", "\"a\x7f\"", "\"\xff\"", "\"\xc3\xa9\""}) {
    SCOPED_TRACE(bad);
    // The transfer cannot be continued: nothing stands in for a validator that will not do.
    EXPECT_EQ(resume_validator(bad, date), std::nullopt);
    EXPECT_EQ(resume_validator("W/\"x\"", bad), std::nullopt);
  }
}

TEST(ResumeValidator, ASameResponseNamesTheRecordedValidatorOrNothing)
{
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  EXPECT_TRUE(may_be_same_response("\"abc\"", "\"abc\"", "Thu, 22 Oct 2015 07:28:00 GMT"));
  EXPECT_TRUE(may_be_same_response(date, "W/\"other\"", date));
  EXPECT_TRUE(may_be_same_response(date, "", date));
  EXPECT_TRUE(may_be_same_response("\"abc\"", "", ""));
  EXPECT_FALSE(may_be_same_response("\"abc\"", "\"def\"", date));
  EXPECT_FALSE(may_be_same_response("\"abc\"", "", date));
  EXPECT_FALSE(may_be_same_response(date, "W/\"abc\"", "Thu, 22 Oct 2015 07:28:00 GMT"));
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
