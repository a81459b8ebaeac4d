/*
 * Checks read_release_manifest, write_release_manifest and manifest_entry against JSON text built
 * in memory. Most tests start from one good manifest, dump it to text and pass that to the reader;
 * the edge and refusal tests first change the JSON tree, so a refusal can be put down to that one
 * change. A refused text comes back as a value holding a reason, of which the table compares a
 * part, while writing a manifest that the format cannot hold throws Error.
 */
#include "authenticity/release_manifest.h"

#include "common/utc_time.h"
#include "platform/errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quarzel {
namespace {

using json = nlohmann::json;

// Sixty-four digits, the 32 bytes of a SHA-256. They must be lower case, since the tests compare
// them with what sha256_hex gives and search for them in the written text. Neighbouring bytes
// differ, so a digest read out of order would show.
const std::string k_hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Returned by value, so each test changes a tree of its own. The package names have to agree with
// the series and platform above them, or the reader refuses the manifest. The second package
// covers the smallest size, 0.
json good_manifest()
{
  // The raw literal is closed and reopened around each digest: the quotes that belong to the JSON
  // stay inside the literals, and only the 64 digits are spliced in.
  return json::parse(R"({"series": "1.2", "platform": "linux_x86_64", "serial": 42,
    "expires": "2027-02-01T00:00:00Z",
    "packages": [{"name": "quarzel-1.2.27-linux_x86_64.zip", "size": 8123456, "sha256": ")" +
                     k_hex + R"("},
                 {"name": "quarzel-1.2.5-linux_x86_64.zip", "size": 0, "sha256": ")" +
                     std::string(64, 'f') + R"("}]})");
}

TEST(ReleaseManifest, ReadsEveryField)
{
  const auto manifest = read_release_manifest(good_manifest().dump());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->series, "1.2");
  EXPECT_EQ(manifest->platform, "linux_x86_64");
  EXPECT_EQ(manifest->serial, 42u);
  // Compared as a point in time, not as text.
  EXPECT_EQ(manifest->expires, parse_utc_time("2027-02-01T00:00:00Z"));
  ASSERT_EQ(manifest->packages.size(), 2u);
  EXPECT_EQ(manifest->packages[0].name, "quarzel-1.2.27-linux_x86_64.zip");
  EXPECT_EQ(manifest->packages[0].size, 8123456u);
  EXPECT_EQ(sha256_hex(manifest->packages[0].sha256), k_hex);
  // Two hex digits make one byte, so the 64 f's of the second package must read as 32 bytes of
  // 0xff.
  Sha256 all_ones{};
  all_ones.fill(0xff);
  EXPECT_EQ(manifest->packages[1].sha256, all_ones);
}

TEST(ReleaseManifest, WritesWhatReadsBackTheSame)
{
  const auto manifest = read_release_manifest(good_manifest().dump());
  ASSERT_TRUE(manifest);
  const std::string text = write_release_manifest(*manifest);
  const auto read_back = read_release_manifest(text);
  ASSERT_TRUE(read_back) << read_back.error();
  // The whole structure is compared, so a member that the writer drops or the reader alters fails
  // here.
  EXPECT_EQ(*read_back, *manifest);
  // The members in the documented order, the digests in lower-case hex.
  EXPECT_LT(text.find("\"series\""), text.find("\"platform\""));
  EXPECT_LT(text.find("\"serial\""), text.find("\"expires\""));
  EXPECT_NE(text.find(k_hex), std::string::npos);
  EXPECT_NE(text.find("\"2027-02-01T00:00:00Z\""), std::string::npos);

  // The time form has four digits for the year. The year 10000 needs five, so the writer must
  // throw instead of giving out a text that could not be read back.
  ReleaseManifest far_off = *manifest;
  far_off.expires = std::chrono::sys_days(std::chrono::year(10000) / std::chrono::January / 1);
  EXPECT_THROW(write_release_manifest(far_off), Error);
}

// What is left out or added that changes nothing: unknown members at every level, upper-case hex,
// no packages, the largest serial.
TEST(ReleaseManifest, IgnoresUnknownMembersAndTakesTheEdges)
{
  json manifest = good_manifest();
  manifest["comment"] = {{"nested", {1, 2, 3}}};
  manifest["packages"][0]["signed_by"] = "someone";
  manifest["packages"][1]["sha256"] = std::string(64, 'F');
  // This is 2^64 - 1, or 18446744073709551615. A reader that went through a signed integer or a
  // double would lose it.
  manifest["serial"] = std::numeric_limits<std::uint64_t>::max();
  const auto read = read_release_manifest(manifest.dump());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->serial, std::numeric_limits<std::uint64_t>::max());
  // The upper-case digits must give the same bytes as the lower-case ones of the unchanged
  // manifest.
  EXPECT_EQ(read->packages[1].sha256, read_release_manifest(good_manifest().dump())->packages[1].sha256);

  // An empty array is accepted, whereas leaving the member out is refused, as the table below
  // shows.
  manifest["packages"] = json::array();
  EXPECT_TRUE(read_release_manifest(manifest.dump()));
}

struct BadManifest
{
  std::string label;
  // Takes the tree by reference, so a case may replace the whole document, as the last one does.
  std::function<void(json&)> change;
  std::string reason; // a part of the reason given
};

TEST(ReleaseManifest, RefusesAManifestWithAMissingOrIllTypedField)
{
  // Reasons give the path to the member, with packages counted from 0. Some values have the right
  // type or form and still fail: 2027-02-30 is no day of the calendar, and 1.9e19 lies above the
  // largest 64-bit number, about 1.84e19.
  const std::vector<BadManifest> cases = {
      {"no series", [](json& m) { m.erase("series"); }, "has no \"series\""},
      {"series a number", [](json& m) { m["series"] = 1.2; }, "\"series\" is not a text"},
      {"series no version", [](json& m) { m["series"] = "1.x"; }, "\"series\" is not a version"},
      {"no platform", [](json& m) { m.erase("platform"); }, "has no \"platform\""},
      {"platform with a slash",
       [](json& m) { m["platform"] = "linux/x86_64"; },
       "\"platform\" is not a platform"},
      {"empty platform", [](json& m) { m["platform"] = ""; }, "\"platform\" is not a platform"},
      {"no serial", [](json& m) { m.erase("serial"); }, "has no \"serial\""},
      {"serial negative", [](json& m) { m["serial"] = -1; }, "\"serial\" is not a whole number"},
      {"serial a fraction", [](json& m) { m["serial"] = 4.5; }, "\"serial\" is not a whole number"},
      {"serial a text", [](json& m) { m["serial"] = "42"; }, "\"serial\" is not a whole number"},
      {"no expires", [](json& m) { m.erase("expires"); }, "has no \"expires\""},
      {"expires a number", [](json& m) { m["expires"] = 1801440000; }, "\"expires\" is not a text"},
      {"expires another form",
       [](json& m) { m["expires"] = "2027-02-01 00:00:00"; },
       "\"expires\" is not a UTC"},
      {"expires no date", [](json& m) { m["expires"] = "2027-02-30T00:00:00Z"; }, "\"expires\" is not a UTC"},
      {"no packages", [](json& m) { m.erase("packages"); }, "has no \"packages\""},
      {"packages an object", [](json& m) { m["packages"] = json::object(); }, "\"packages\" is not an array"},
      {"package a text",
       [](json& m) { m["packages"][1] = "quarzel-1.2.5-linux_x86_64.zip"; },
       "\"packages[1]\" is not an object"},
      {"package without name",
       [](json& m) { m["packages"][0].erase("name"); },
       "has no \"packages[0].name\""},
      {"name of another platform",
       [](json& m) { m["packages"][0]["name"] = "quarzel-1.2.27-darwin_arm64.zip"; },
       "\"packages[0].name\" is no package file name of series 1.2 and platform linux_x86_64"},
      {"name no version",
       [](json& m) { m["packages"][0]["name"] = "quarzel-1..2-linux_x86_64.zip"; },
       "\"packages[0].name\" is no package"},
      {"name with a path",
       [](json& m) { m["packages"][0]["name"] = "1.2/linux_x86_64/quarzel-1.2.27-linux_x86_64.zip"; },
       "\"packages[0].name\" is no package"},
      {"name traversing",
       [](json& m) { m["packages"][0]["name"] = "quarzel-../1.2.27-linux_x86_64.zip"; },
       "\"packages[0].name\" is no package"},
      {"name twice",
       [](json& m) { m["packages"][1]["name"] = m["packages"][0]["name"]; },
       "\"packages[1].name\" names a package an earlier entry names"},
      {"no size", [](json& m) { m["packages"][0].erase("size"); }, "has no \"packages[0].size\""},
      {"size negative",
       [](json& m) { m["packages"][1]["size"] = -5; },
       "\"packages[1].size\" is not a whole"},
      {"size beyond 64 bits",
       [](json& m) { m["packages"][1]["size"] = 1.9e19; },
       "\"packages[1].size\" is not"},
      {"no sha256", [](json& m) { m["packages"][0].erase("sha256"); }, "has no \"packages[0].sha256\""},
      {"sha256 short", [](json& m) { m["packages"][0]["sha256"] = k_hex.substr(2); }, "is not 64 hex digits"},
      {"sha256 long", [](json& m) { m["packages"][0]["sha256"] = k_hex + "00"; }, "is not 64 hex digits"},
      {"sha256 not hex",
       [](json& m) { m["packages"][0]["sha256"] = std::string(63, '0') + "g"; },
       "is not 64 hex digits"},
      {"sha256 bytes",
       [](json& m) {
         m["packages"][0]["sha256"] = json::array({0, 1});
       },
       "\"packages[0].sha256\" is not a text"},
      {"an array", [](json& m) { m = json::array({m}); }, "not a JSON object"},
  };
  for (const BadManifest& bad : cases) {
    SCOPED_TRACE(bad.label);
    json manifest = good_manifest();
    bad.change(manifest);
    const auto read = read_release_manifest(manifest.dump());
    // Stops the test at the first bad manifest that is accepted, because the next line needs an
    // error to read.
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(bad.reason), std::string::npos) << read.error();
  }
}

TEST(ReleaseManifest, RefusesWhatIsNoJsonOrTooLarge)
{
  // In turn: nothing at all, an object cut off, a trailing comma, valid JSON that is no object,
  // and a comment, which the JSON library can be told to skip but which is refused here.
  for (const std::string text : {"", "{", "{\"series\": \"1.2\",}", "null", "// a comment\n{}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_release_manifest(text));
  }
  std::string padded = good_manifest().dump();
  // The spaces go in after the opening brace, where JSON allows them. The text stays valid and is
  // exactly RELEASE_MANIFEST_MAX_SIZE bytes long, so the limit itself is still accepted.
  padded.insert(1, RELEASE_MANIFEST_MAX_SIZE - padded.size(), ' ');
  EXPECT_TRUE(read_release_manifest(padded));
  // One byte more, and only the size can be the reason for the refusal.
  padded.insert(1, " ");
  const auto too_large = read_release_manifest(padded);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "it is larger than 16 MiB");
}

TEST(ReleaseManifest, FindsTheEntryOfAName)
{
  const auto manifest = read_release_manifest(good_manifest().dump());
  ASSERT_TRUE(manifest);
  const auto entry = manifest_entry(*manifest, "quarzel-1.2.5-linux_x86_64.zip");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, manifest->packages[1]);
  // The name must match in full: another version gives no entry, and neither does the right name
  // with a path before it.
  EXPECT_EQ(manifest_entry(*manifest, "quarzel-1.2.6-linux_x86_64.zip"), std::nullopt);
  EXPECT_EQ(manifest_entry(*manifest, "1.2/linux_x86_64/quarzel-1.2.5-linux_x86_64.zip"), std::nullopt);
}

} // namespace
} // namespace quarzel
