#pragma once

#include "platform/expected.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarzel {

// Why an archive could not be extracted: the message, and whether a write failed because the disk
// is full.
struct ExtractFailure
{
  std::string message;
  bool out_of_space = false;
};

// Extracts every member of the zip archive in the file `archive` into `target_dir` (created as
// needed, existing files overwritten), reading from the file as extraction goes, so that the
// archive is never held whole in memory. Member names lose leading separators, drive letters and
// empty, "." and ".." steps; stored permission bits are not applied; link members become plain
// files; nothing is written through a link. Fails when the archive is unreadable,
// inconsistent, encrypted, or a member's data is short or corrupt, or a member cannot be written.
Expected<void, ExtractFailure> extract_zip_file(const std::filesystem::path& archive,
                                                const std::filesystem::path& target_dir);

// The steps of a member name that extraction keeps, in order: "/" separates them (and "\" on
// `windows`, where a leading drive letter is dropped too); empty, "." and ".." steps are dropped.
std::vector<std::string> member_path_steps(std::string_view member_name, bool windows);

} // namespace quarzel
