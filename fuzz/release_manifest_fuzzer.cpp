// The release manifest: no input crashes the reader; a manifest it reads names a series, a
// platform and packages that pass its own checks, and reads back the same once written again; and
// a manifest built from the input, written, reads back as what was written.

#include "fuzz_support.h"

#include "authenticity/release_manifest.h"
#include "common/constants.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace {

using quarzel::fuzz::require;

// Takes the input's bytes one by one for the manifest that is built from it.
class Bytes
{
public:
  // Keeps the pointer without copying, so the input must outlive this object.
  Bytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  // Past the end it gives 0 for ever, so a manifest can be built from input of any length, even
  // none.
  std::uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }
  // The first byte is the most significant: 1, 2 gives 258. Beyond eight bytes the earliest ones
  // would be shifted out.
  std::uint64_t number(int bytes)
  {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value = value << 8 | next();
    }
    return value;
  }
  // The first part takes one byte and each later part two, so with two parts the bytes 5, 1, 2
  // give "5.258".
  std::string version(int parts)
  {
    std::string text = std::to_string(next());
    for (int i = 1; i < parts; ++i) {
      text += "." + std::to_string(number(2));
    }
    return text;
  }
  bool done() const { return m_at >= m_size; }

private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

// Fields take their bytes in a fixed order, so moving a read changes what a saved input builds.
quarzel::ReleaseManifest built_from(const std::uint8_t* data, std::size_t size)
{
  Bytes bytes(data, size);
  quarzel::ReleaseManifest manifest;
  manifest.series = bytes.version(2);
  static constexpr const char* k_platforms[] = {"linux_x86_64", "darwin_arm64", "windows_x86_64", "A_9"};
  manifest.platform = k_platforms[bytes.next() % 4];
  manifest.serial = bytes.number(8);
  // Any second of the years 0 to 9999.
  const auto first = std::chrono::sys_days(std::chrono::year(0) / std::chrono::January / 1);
  // The end is exclusive: the remainder taken below stays under the span, so the expiry never
  // reaches the year 10000.
  const auto span = std::chrono::sys_days(std::chrono::year(10000) / std::chrono::January / 1) - first;
  const auto span_seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  manifest.expires = std::chrono::sys_seconds(first) +
                     std::chrono::seconds(static_cast<std::int64_t>(bytes.number(8) % span_seconds));
  std::set<std::string> names;
  // Every round reads at least one byte, so the loop ends; the last package may be filled up with
  // zeros.
  while (!bytes.done() && manifest.packages.size() < 64) {
    // The part count is read before the version's own bytes: 1, 7, 0, 2 means two parts, "7.2".
    quarzel::ManifestPackage package;
    package.name = quarzel::COMPONENT_NAME_PREFIX + bytes.version(1 + bytes.next() % 4) + "-" +
                   manifest.platform + quarzel::ZIP_SUFFIX;
    package.size = bytes.number(8);
    std::generate(package.sha256.begin(), package.sha256.end(), [&bytes] { return bytes.next(); });
    // A repeated name is dropped, though its bytes are spent, so names in the built manifest are
    // unique.
    if (names.insert(package.name).second) {
      manifest.packages.push_back(std::move(package));
    }
  }
  return manifest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text = quarzel::fuzz::text_of(data, size);
  // Arbitrary bytes rarely form a manifest, so this half matters mostly for inputs that already
  // resemble one.
  if (const auto read = quarzel::read_release_manifest(text)) {
    require(quarzel::is_manifest_series(read->series) && quarzel::is_manifest_platform(read->platform),
            "a manifest that reads names a series and a platform that pass their checks");
    for (const auto& package : read->packages) {
      require(quarzel::is_manifest_package_name(package.name, read->platform),
              "every package a manifest names is a package of its series and platform");
      // Comparing the whole entry also catches two entries that share a name but differ in size or
      // hash.
      require(quarzel::manifest_entry(*read, package.name) == package, "the lookup finds every entry");
    }
    const auto again = quarzel::read_release_manifest(quarzel::write_release_manifest(*read));
    // Compares the parsed manifests, not their texts, so input laid out differently from the
    // writer's output still passes.
    require(again && *again == *read, "a manifest that reads reads back the same once written again");
  }

  // Runs whether or not the text was read, using the same bytes as raw material, so every input
  // exercises the writer.
  const quarzel::ReleaseManifest built = built_from(data, size);
  const auto written = quarzel::read_release_manifest(quarzel::write_release_manifest(built));
  // Must come before the comparison, which dereferences the result.
  require(written.has_value(), "a manifest that is written reads");
  require(*written == built, "a manifest that is written reads back as what was written");
  return 0;
}
