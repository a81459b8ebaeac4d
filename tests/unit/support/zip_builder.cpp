/*
 * Builds zip archives for tests with libzip, overwrites header fields in finished archives, and
 * assembles signed packages from a folder. build_zip passes its members one by one to add_member,
 * where check turns a failed libzip call into an exception carrying the archive's error text.
 * make_package collects a folder's entries, has build_zip pack them, and signs the package only
 * once it is on disk, because sign_file takes a path. patch_headers edits the bytes directly,
 * without libzip.
 */
#include "support/zip_builder.h"

#include "support/signing.h"

#include <zip.h>

#include <stdexcept>

namespace quarzel::test {

namespace {

namespace fs = std::filesystem;

void check(bool ok, zip_t* archive, const std::string& what)
{
  if (!ok) {
    throw std::runtime_error(what + ": " + zip_strerror(archive));
  }
}

void add_member(zip_t* archive, const ZipMember& member)
{
  if (member.kind == ZipMember::Kind::directory) {
    zip_int64_t index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
    check(index >= 0, archive, "zip_dir_add " + member.name);
    return;
  }
  // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so the
  // member's content must stay alive and unchanged until then.
  zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
  check(source != nullptr, archive, "zip_source_buffer");
  zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // zip_file_add takes over the source only on success, so a failed add has to free it here
    // before check throws.
    zip_source_free(source);
    check(false, archive, "zip_file_add " + member.name);
  }
  const auto slot = static_cast<zip_uint64_t>(index);
  const std::uint32_t type = member.kind == ZipMember::Kind::symlink ? 0120000 : 0100000;
  // The upper 16 bits hold the Unix mode, file type included: a regular file with 0644 gives
  // 0100644, stored as 0x81A40000.
  check(zip_file_set_external_attributes(archive, slot, 0, ZIP_OPSYS_UNIX, (type | member.unix_mode) << 16) ==
            0,
        archive,
        "external attributes");
  if (member.stored) {
    check(zip_set_file_compression(archive, slot, ZIP_CM_STORE, 0) == 0, archive, "compression");
  }
}

std::size_t find_signature(const std::string& archive, const char* signature)
{
  std::size_t at = archive.find(std::string(signature, 4));
  if (at == std::string::npos) {
    throw std::runtime_error("header not found");
  }
  return at;
}

// Writes the low `width` bytes of `value`, least significant first as zip headers need: 0x0102
// with width 2 becomes 02 01. Writing past the end throws std::out_of_range.
void put(std::string& archive, std::size_t at, std::size_t width, std::uint32_t value)
{
  for (std::size_t i = 0; i < width; ++i) {
    archive.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

} // namespace

std::string build_zip(const std::vector<ZipMember>& members, const fs::path& scratch_dir)
{
  const fs::path path = scratch_dir / "built.zip";
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    throw std::runtime_error("zip_open failed: " + std::to_string(error));
  }
  try {
    for (const ZipMember& member : members) {
      add_member(archive, member);
    }
  } catch (...) {
    zip_discard(archive);
    throw;
  }
  if (zip_close(archive) != 0) {
    // A failed zip_close leaves the archive open, and the message belongs to it, so the text is
    // copied before zip_discard frees both.
    const std::string what = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("zip_close: " + what);
  }
  std::string bytes = read_bytes(path);
  // make_package uses its output folder as scratch space, so built.zip would otherwise stay beside
  // the package.
  fs::remove(path);
  return bytes;
}

void patch_headers(std::string& archive, HeaderField field, std::uint32_t value)
{
  put(archive, find_signature(archive, "PK\x03\x04") + field.local_offset, field.width, value);
  if (field.central_offset != k_local_only) {
    put(archive, find_signature(archive, "PK\x01\x02") + field.central_offset, field.width, value);
  }
}

fs::path make_package(const fs::path& folder,
                      const std::string& version,
                      const TestKeyPair& key,
                      const fs::path& output,
                      const std::string& tag)
{
  // As scripts/make-package builds it: the folder's content at the top level of the archive,
  // directories as entries of their own, and a detached RSA SHA-256 signature beside it.
  std::vector<ZipMember> members;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Member names need forward slashes, which generic_string gives on Windows too.
    const std::string name = fs::relative(entry.path(), folder).generic_string();
    if (entry.is_directory()) {
      members.push_back({name + "/", "", ZipMember::Kind::directory, 0755});
    } else {
      members.push_back({name, read_bytes(entry.path()), ZipMember::Kind::file, 0755});
    }
  }
  fs::create_directories(output);
  const fs::path package = output / ("quarzel-" + version + "-" + tag + ".zip");
  write_bytes(package, build_zip(members, output));
  write_bytes(package.string() + ".signature", sign_file(key, package));
  return package;
}

} // namespace quarzel::test
