/*
 * Checks how the readers turn S3 XML, JSON indexes and HTML directory pages into package entries,
 * and what they do with pages that are not listings. Tests build a page as text, hand it to a
 * reader and compare the entries in order. S3 pages also yield a truncation flag and the next
 * page's URL; JSON has a plain reader that is compared with a general parser; HTML is read from
 * whole pages and also by calling the reader's callbacks directly. The captured log tells a quiet
 * empty result from a reported error.
 */
#include "repository/html_listing.h"
#include "repository/json_index.h"
#include "repository/s3_listing.h"

#include "common/constants.h"
#include "common/text_slice.h"
#include "platform/errors.h"
#include "support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quarzel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string key(const std::string& version)
{
  return BOOTSTRAP_VERSION() + "/" + THIS_PLATFORM() + "/quarzel-" + version + "-" + THIS_PLATFORM() + ".zip";
}

bool has_error_line(const test::LogCapture& log)
{
  for (const auto& line : log.lines()) {
    if (line.level == "error") {
      return true;
    }
  }
  return false;
}

TEST(CharacterSlice, FollowsTheCutRules)
{
  // The end is 20 - 17 = 3, so characters 1 and 2 are taken.
  EXPECT_EQ(character_slice("{ns}ListBucketResult", 1, 20 - 17), "ns");
  // The end is -12, before the start of a five-character text even when counted from its end, so
  // nothing is left.
  EXPECT_EQ(character_slice("Error", 1, 5 - 17), "");
  // A negative end counts from the back: 6 - 1 = 5, so characters 2 to 4 are taken.
  EXPECT_EQ(character_slice("abcdef", 2, -1), "cde");
  EXPECT_EQ(character_slice("abc", 1, 99), "bc");
  // Positions count characters, not bytes: ä takes two bytes in UTF-8 but one position, so
  // position 1 is the brace.
  EXPECT_EQ(character_slice("ä{x}", 1, 3), "{x");
  EXPECT_EQ(character_count("äbc"), 3);
}

constexpr const char* k_s3_xmlns = "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"";

// The declaration at the front is 38 characters long, a number the entity test relies on when it
// cuts it off. IsTruncated is fixed to true here, so the paging test writes its own root element.
std::string s3_listing(const std::string& root_attributes, const std::string& contents)
{
  return R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult )" + root_attributes +
         "><Name>bucket</Name><IsTruncated>true</IsTruncated>" + contents + "</ListBucketResult>";
}

std::string contents(const std::string& k)
{
  return "<Contents><Key>" + k + "</Key><Size>1</Size></Contents>";
}

// The keys of a body that must read as a page of a listing.
std::vector<std::string> page_keys(const std::string& body)
{
  // EXPECT lets the caller go on, so a failed read gives an empty list besides the reported
  // message.
  auto page = read_s3_listing(body);
  EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().message);
  return page ? std::move(page->keys) : std::vector<std::string>{};
}

TEST(S3ListingEntries, TakesZipKeysOfDirectContentsInDocumentOrder)
{
  // The signature key does not end in .zip, and the 9.9.9 key sits one level too deep, inside
  // Other. Sorting as text would put 1.2.27 before 1.2.5, so the result shows the document's
  // order.
  const auto body = s3_listing(k_s3_xmlns,
                               contents(key("1.2.5")) + contents(key("1.2.5") + ".signature") +
                                   contents(key("1.2.27")) + "<Other>" + contents(key("9.9.9")) + "</Other>");
  EXPECT_THAT(page_keys(body), ElementsAre(key("1.2.5"), key("1.2.27")));
}

TEST(S3ListingEntries, TakesTheNamespaceFromTheRootWhateverItIs)
{
  // A prefixed namespace, and Contents in another namespace (or none) that must not count.
  const std::string prefixed = R"(<s:ListBucketResult xmlns:s="urn:any" xmlns:o="urn:other">)"
                               R"(<s:Contents><s:Key>a/quarzel-1-x.zip</s:Key></s:Contents>)"
                               R"(<o:Contents><o:Key>b/quarzel-2-x.zip</o:Key></o:Contents>)"
                               R"(<Contents><Key>c/quarzel-3-x.zip</Key></Contents>)"
                               R"(</s:ListBucketResult>)";
  // Prefixes do not matter, the namespace behind them does: only the Contents in urn:any, the
  // root's namespace, counts.
  EXPECT_THAT(page_keys(prefixed), ElementsAre("a/quarzel-1-x.zip"));
  // A ListBucketResult in no namespace lists nothing.
  EXPECT_THAT(page_keys(s3_listing("", contents("k/quarzel-1-x.zip"))), IsEmpty());
}

TEST(S3ListingEntries, ErrorDocumentsAndOtherRootsGiveNothing)
{
  test::LogCapture log;
  EXPECT_THAT(
      page_keys(
          "<Error><Code>NoSuchBucket</Code><Message>The specified bucket does not exist</Message></Error>"),
      IsEmpty());
  EXPECT_THAT(page_keys("<html><body>" + contents("k/quarzel-1-x.zip") + "</body></html>"), IsEmpty());
  // Contents right below another root, in its namespace or in none, are no listing either.
  for (const std::string root : {"Error", "ListBucketResulx", "ListAllMyBuckets"}) {
    // ListBucketResulx has the length of the right name and differs in its last letter, so
    // comparing lengths or beginnings would not be enough.
    for (const std::string attributes : {"", " xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\""}) {
      SCOPED_TRACE(root + attributes);
      EXPECT_THAT(
          page_keys("<" + root + attributes + ">" + contents("k/quarzel-1-x.zip") + "</" + root + ">"),
          IsEmpty());
    }
  }
  EXPECT_FALSE(has_error_line(log));
}

TEST(S3ListingEntries, BrokenXmlIsNoPageAndSaysWhy)
{
  for (const std::string body : {"", "not xml at all", "<ListBucketResult><Contents>", "{\"json\": 1}"}) {
    SCOPED_TRACE(body);
    const auto page = read_s3_listing(body);
    ASSERT_FALSE(page.has_value());
    EXPECT_FALSE(page.error().message.empty());
    // The flag stays off, so a caller can tell broken XML from a key without text.
    EXPECT_FALSE(page.error().key_without_text);
  }
}

TEST(S3ListingEntries, KeyWithoutTextIsNoPageTheRunEndsOn)
{
  const auto page = read_s3_listing(s3_listing(k_s3_xmlns, "<Contents><Key></Key></Contents>"));
  ASSERT_FALSE(page.has_value());
  EXPECT_TRUE(page.error().key_without_text);
}

TEST(S3ListingEntries, ReadsEntitiesAndCdataOfAKey)
{
  // The key's text comes in parts, a&b/quarzel-1, -x and .zip, which must be joined before the
  // ending is tested.
  EXPECT_THAT(page_keys(s3_listing(k_s3_xmlns,
                                   "<Contents><Key>a&amp;b/quarzel-1<![CDATA[-x]]>.zip</Key></Contents>")),
              ElementsAre("a&b/quarzel-1-x.zip"));
}

// The body brings its own declaration and DOCTYPE, so the 38 characters of the declaration from
// s3_listing are cut off: XML allows one only at the very start.
TEST(S3ListingEntries, FetchesNothingNamedByTheDocument)
{
  // An external entity must be neither fetched nor substituted.
  const std::string body =
      R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY e SYSTEM "file:///etc/passwd">]>)" +
      s3_listing(k_s3_xmlns, "<Contents><Key>&e;quarzel-1-x.zip</Key></Contents>").substr(38);
  const auto entries = page_keys(body);
  ASSERT_EQ(entries.size(), 1u);
  // On Unix, /etc/passwd usually holds a line that starts with root:, which would show up in the
  // key had the file been substituted.
  EXPECT_EQ(entries[0].find("root:"), std::string::npos);
}

// Where the next page of a truncated listing starts: the continuation token of a list-type 2
// answer, else NextMarker, else the last key of any kind (a service need not name the marker).
TEST(S3ListingPage, SaysWhetherMoreFollowAndFromWhere)
{
  struct Case
  {
    const char* name;
    std::string elements;
    std::vector<std::string> keys;
    bool truncated;
    std::optional<std::string> next_url;
  };
  // The search URL already has a query, so parameters are added with & and not with a question
  // mark.
  const std::string search = "http://s3.example/b?prefix=1.2/x";
  const std::string key = "1.2/x/quarzel-1-x.zip";
  const std::string zip = contents(key);
  const std::string signature = contents(key + ".signature");
  // The slashes of the key become %2F. The marker comes from the signature, though that key is not
  // among the page's keys; starting after the zip would list the signature again.
  const std::string after_signature = search + "&marker=1.2%2Fx%2Fquarzel-1-x.zip.signature";
  // In the marker case XML decoding comes first and URL escaping second: the marker is read as a
  // b&c and sent as a%20b%26c. The flag there has blanks around it and a capital letter and still
  // counts as true. In the token case + becomes %2B, since a bare + in a query is often read as a
  // blank.
  const std::vector<Case> cases{
      {"not truncated", "<IsTruncated>false</IsTruncated>" + zip + signature, {key}, false, after_signature},
      {"no word on truncation", zip, {key}, false, search + "&marker=1.2%2Fx%2Fquarzel-1-x.zip"},
      {"after the last key of any kind",
       "<IsTruncated>true</IsTruncated>" + zip + signature,
       {key},
       true,
       after_signature},
      {"after the next marker",
       "<IsTruncated> True </IsTruncated><NextMarker>a b&amp;c</NextMarker>" + zip,
       {key},
       true,
       search + "&marker=a%20b%26c"},
      {"an empty next marker",
       "<NextMarker></NextMarker><IsTruncated>true</IsTruncated>" + zip,
       {key},
       true,
       search + "&marker=1.2%2Fx%2Fquarzel-1-x.zip"},
      {"a continuation token",
       "<IsTruncated>true</IsTruncated><NextContinuationToken>1/a+b=</NextContinuationToken>" + zip,
       {key},
       true,
       search + "&list-type=2&continuation-token=1%2Fa%2Bb%3D"},
      {"no key and no marker", "<IsTruncated>true</IsTruncated>", {}, true, std::nullopt},
      {"truncation in another namespace",
       "<o:IsTruncated xmlns:o=\"urn:o\">true</o:IsTruncated>",
       {},
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = read_s3_listing(std::string("<ListBucketResult ") + k_s3_xmlns + ">" + c.elements +
                                      "</ListBucketResult>");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->keys, c.keys);
    EXPECT_EQ(page->truncated, c.truncated);
    // The URL is worked out for a page that is not truncated too, so callers must look at
    // truncated before they follow it.
    EXPECT_EQ(next_s3_page_url(search, *page), c.next_url);
  }
}

// The entries of an index as the listing takes them: the prefix and each name of the plain form,
// else what the general parser gave.
std::vector<std::string> json_index_entries(const std::string& text)
{
  const JsonIndex index = read_json_index(text);
  // The two forms differ: parsed entries already carry the prefix, plain names do not and get it
  // below.
  if (!index.plain) {
    return index.parsed;
  }
  std::vector<std::string> entries;
  for (const std::string_view name : index.plain_names) {
    entries.push_back(index.prefix + std::string(name));
  }
  return entries;
}

TEST(JsonIndexEntries, PrefixesEveryElementUnfiltered)
{
  EXPECT_THAT(
      json_index_entries(
          R"(["quarzel-1.2.5-linux_x86_64.zip", "quarzel-1.2.27-linux_x86_64.zip", "x.zip.signature"])"),
      ElementsAre(BOOTSTRAP_VERSION() + "/" + THIS_PLATFORM() + "/quarzel-1.2.5-linux_x86_64.zip",
                  BOOTSTRAP_VERSION() + "/" + THIS_PLATFORM() + "/quarzel-1.2.27-linux_x86_64.zip",
                  BOOTSTRAP_VERSION() + "/" + THIS_PLATFORM() + "/x.zip.signature"));
}

TEST(JsonIndexEntries, ReadsEveryWayOfWritingTheArray)
{
  struct Case
  {
    std::string body;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"[]", {}},
      {" \r\n[ \"a.zip\" ,\n\t\"b.zip\"\n]\n", {"a.zip", "b.zip"}},
      {R"(["\u0071uarzel-1.zip", "a\/b.zip", "tab\there"])", {"quarzel-1.zip", "a/b.zip", "tab\there"}},
      {"[\"caf\xc3\xa9.zip\"]", {"caf\xc3\xa9.zip"}},
      {"\xef\xbb\xbf[\"a.zip\"]", {"a.zip"}}, // a byte-order mark
  };
  const std::string prefix = BOOTSTRAP_VERSION() + "/" + THIS_PLATFORM() + "/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<std::string> expected;
    for (const auto& name : c.names) {
      expected.push_back(prefix + name);
    }
    EXPECT_EQ(json_index_entries(c.body), expected);
  }
}

TEST(JsonIndexEntries, AnythingButAnArrayOfTextsIsAnErrorLineAndNoEntries)
{
  // One bad element spoils the whole array: a.zip beside the number 3 is not kept either.
  for (const std::string body : {"",
                                 "<html>404</html>",
                                 "[\"a.zip\",",
                                 R"({"files": ["a.zip"]})",
                                 R"(["a.zip", 3])",
                                 "\"a.zip\"",
                                 "[\"a.zip\",]",
                                 "[\"a.zip\"] []",
                                 "[\"a\nb.zip\"]",
                                 "[\"a.zip\"",
                                 "[\"\xff.zip\"]"}) {
    SCOPED_TRACE(body);
    // A fresh capture for each body, or an error line from the one before would satisfy the last
    // check.
    test::LogCapture log;
    EXPECT_FALSE(read_json_index(body).readable);
    EXPECT_THAT(json_index_entries(body), IsEmpty());
    EXPECT_TRUE(has_error_line(log));
  }
}

// The plain reader checks the whole text once for bytes no plain index holds, and then finds each
// name's end by its quote: it must take exactly what the general parser takes, or decline.
TEST(JsonIndexEntries, ThePlainReaderTakesWhatTheGeneralParserTakesOrDeclines)
{
  const struct
  {
    std::string body;
    // Whether the plain reader takes the body; false means it declines, which valid JSON with an
    // escape or a non-ASCII letter gets too.
    bool plain;
  } cases[] = {
      {R"(["a b.zip", "c.zip"])", true},
      {"[\n  \"a.zip\",\r\n\t\"b.zip\"\n]\n", true}, // white space between names: each name checked
      {"[\"a\tb.zip\"]", false},                     // a tab inside a name
      {"[\"a.zip\",\n\"b\tc.zip\"]", false},
      {"[\"a\nb.zip\"]", false},
      {"[\"caf\xc3\xa9.zip\"]", false}, // beyond ASCII: the general parser reads it
      {R"(["a\/b.zip"])", false},       // an escape
      {"[\"a.zip\"] \x7f", false},
      {"[\"a.zip\"]\x01", false},
      {"[\"a.zip\", \"b.zip]", false}, // a name without its end
  };
  const std::string prefix = "1.2/linux_x86_64/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    test::LogCapture log;
    const auto plain = read_plain_json_index(c.body);
    EXPECT_EQ(plain.has_value(), c.plain);
    if (plain) {
      // The general parser adds the prefix itself, while the plain names get it in the loop below,
      // so both lists have the same form.
      const auto general = parse_json_index(c.body, prefix);
      ASSERT_TRUE(general.has_value());
      std::vector<std::string> taken;
      for (const auto name : *plain) {
        taken.push_back(prefix + std::string(name));
      }
      EXPECT_EQ(taken, *general);
    }
  }
}

struct HtmlCase
{
  const char* name;
  std::string html;
  std::vector<std::string> files;
};

TEST(ReadHtmlListing, CollectsTextItemsOfListItems)
{
  const std::string a = "quarzel-1.2.5-linux_x86_64.zip";
  const std::string b = "quarzel-1.2.27-linux_x86_64.zip";
  // A text item must be a package name as a whole: a blank or newline beside it spoils it, and a
  // comment cuts it into quarzel-1.2.5 and -linux_x86_64.zip, neither of which is one. Character
  // references do the opposite: the decimal 46 and the hexadecimal 2E both mean a dot and are
  // joined with the text around them. With nested lists the inner end tag already closes the item,
  // so the text after it does not count.
  const std::vector<HtmlCase> cases{
      {"directory page",
       "<html><body><ul>\n<li><a href=\"" + a + "\">" + a + "</a></li>\n<li><a href=\"" + a +
           ".signature\">" + a + ".signature</a></li>\n<li>" + b + "</li></ul></body></html>",
       {a, b}},
      {"outside li", "<h1>" + a + "</h1><p>" + a + "</p><table><tr><td>" + a + "</td></tr></table>", {}},
      {"blank before or after", "<ul><li> " + a + "</li><li>" + a + "\n</li></ul>", {}},
      {"upper-case tags", "<UL><LI>" + a + "</LI></UL>", {a}},
      {"character references joined", "<ul><li>quarzel-1&#46;2&#x2E;5-linux_x86_64&#x2e;zip</li></ul>", {a}},
      {"comment splits a text item", "<ul><li>quarzel-1.2.5<!-- c -->-linux_x86_64.zip</li></ul>", {}},
      {"nested li cleared by first end tag", "<ul><li><ul><li>x</li></ul>" + a + "</li></ul>", {}},
      {"text after the li", "<ul><li>x</li>" + a + "</ul>", {}},
      {"unclosed li at the end", "<ul><li>" + a, {a}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_html_listing(c.html), c.files);
  }
}

// Directory pages in the shapes that common servers write: preformatted text with links, tables,
// lists whose link text starts with a blank, names cut short in the text. Each link to a package
// is one entry, whatever its text says.
TEST(ReadHtmlListing, TakesEveryLinkToAPackageOnceWhateverThePageShape)
{
  const std::string a = "quarzel-1.2.5-linux_x86_64.zip";
  const std::string b = "quarzel-1.2.10-linux_x86_64.zip";
  // A target is reduced to its last path part without query and fragment, with escapes decoded, so
  // %5F gives an underscore. The same name from another host or behind ./ is no new entry. The
  // table has 1.2.10 first and keeps that order. A trailing slash, a broken escape, %00, an anchor
  // without href, and link or img tags give nothing. In the last case the link's target and the
  // differing text in the list item both count.
  const std::vector<HtmlCase> cases{
      {"preformatted, names cut short",
       "<html><body><h1>Index of /</h1><hr><pre><a href=\"../\">../</a>\n<a href=\"" + a + "\">" + a +
           "</a>   01-Jan-2024 10:00   3\n<a href=\"" + b +
           "\">quarzel-1.2.10-linux..&gt;</a> 01-Jan-2024 3\n<a href=\"" + b +
           ".signature\">quarzel-1.2.10-linux..&gt;</a>\n</pre><hr></body></html>",
       {a, b}},
      {"table with sort links and icons",
       "<table><tr><th><img src=\"/icons/blank.gif\" alt=\"[ICO]\"></th><th><a "
       "href=\"?C=N;O=D\">Name</a></th></tr>"
       "<tr><td><a href=\"/\">Parent Directory</a></td></tr><tr><td><img src=\"/icons/compressed.gif\" "
       "alt=\"[   ]\"></td><td><a href=\"" +
           b + "\">" + b + "</a></td><td align=\"right\">3</td></tr><tr><td><a href=\"" + a + "\">" + a +
           "</a></td></tr></table>",
       {b, a}},
      {"an icon that links to the file beside its name",
       "<pre><a href=\"" + a + "\"><img src=\"/icons/compressed.gif\" alt=\"[   ]\"></a> <a href=\"" + a +
           "\">" + a + "</a>\n<a href=\"" + b + "\">" + b + "</a>\n<a href=\"./" + a + "\">again</a></pre>",
       {a, b}},
      {"list whose link text starts with a blank",
       "<ul><li><a href=\"/\"> Parent Directory</a></li>\n<li><a href=\"" + a + "\"> " + a +
           "</a></li>\n</ul>",
       {a}},
      {"one entry for a name however many list items name it",
       "<ul><li><a href=\"" + a + "\">" + a + "</a></li><li>" + a + " <a href=\"" + a +
           "\">get</a></li></ul>",
       {a}},
      {"percent-escaped targets, paths, queries and fragments",
       "<pre><a href=\"quarzel-1.2.5-linux%5Fx86%5F64.zip\">x</a><a href=\"/pub/dir/" + b +
           "?download=1#top\">y</a><a HREF='http://mirror.example/" + a + "'>z</a></pre>",
       {a, b}},
      {"targets that are no package file",
       "<pre><a href=\"" + a + "/\">dir</a><a href=\"" + a +
           ".signature\">s</a><a href=\"quarzel-%zz.zip\">e</a>"
           "<a href=\"quarzel-%00.zip\">n</a><a>" +
           a + "</a><a name=\"" + a + "\">" + a + "</a><link href=\"" + a + "\"><img src=\"" + a +
           "\"></pre>",
       {}},
      {"a list item's text beside another link",
       "<ul><li><a href=\"" + a + "\">" + b + "</a></li></ul>",
       {a, b}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_html_listing(c.html), c.files);
  }
}

TEST(ReadHtmlListing, LongTextArrivingInManyCallsIsOneItem)
{
  // libxml2 hands long text over in several calls; the item is still whole.
  const std::string name = "quarzel-" + std::string(100000, '1') + "-linux_x86_64.zip";
  // The name is 100025 characters long; taking one call's text as an item would give pieces that
  // are no package name.
  EXPECT_THAT(read_html_listing("<ul><li>" + name + "</li></ul>"), ElementsAre(name));
}

TEST(HtmlListingReader, CallbacksFollowOnlyLiTags)
{
  HtmlListingReader reader;
  reader.on_text("quarzel-1.zip");
  reader.on_start_tag("li");
  reader.on_start_tag("a");
  reader.on_text("quarzel-2.zip");
  // The a tags leave the list item open but part its text, so two names come out and not one
  // joined text.
  reader.on_end_tag("a");
  reader.on_text("quarzel-3.zip");
  reader.on_end_tag("li");
  reader.on_text("quarzel-4.zip");
  EXPECT_THAT(reader.files(), ElementsAre("quarzel-2.zip", "quarzel-3.zip"));
}

} // namespace
} // namespace quarzel
