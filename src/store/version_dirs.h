#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Helpers shared by the version store's queries and its pruning.
namespace quarzel::store_detail {

// The validity marker's name in a version directory.
inline constexpr const char* VALIDITY_MARKER = "ok";

// What a download appends to the version for the name of the file that holds its package while it
// is checked. No version string ends so, and no version is named so by chance.
inline constexpr std::string_view PACKAGE_DOWNLOAD_SUFFIX = ".zip.downloading";
// What a download appends to the version for the name of the record beside that file which lets a
// later download continue it.
inline constexpr std::string_view RESUME_RECORD_SUFFIX = ".zip.downloading.resume";

// The names of the entries of `dir`, in listing order. Throws Error when it cannot be listed.
std::vector<std::string> list_entry_names(const std::filesystem::path& dir);

// True when `path` is a directory or a link to one. Never fails: an entry whose kind cannot be
// determined is not a directory.
bool is_directory_entry(const std::filesystem::path& path);

// True when `path` exists, following links. Never fails: what cannot be looked up is absent.
bool entry_exists(const std::filesystem::path& path);

// True when the entry `name` of `download_dir` is a directory named by a version string.
bool is_version_directory(const std::filesystem::path& download_dir, const std::string& name);

// The entries of `download_dir` that are directories named by a version string, in listing order.
std::vector<std::string> version_directory_names(const std::filesystem::path& download_dir);

// True when the entry `name` of `download_dir` is a download's package file: a regular file (not a
// link) whose name ends with PACKAGE_DOWNLOAD_SUFFIX. Never fails, as is_directory_entry.
bool is_package_download_file(const std::filesystem::path& download_dir, const std::string& name);

// True when the entry `name` of `download_dir` is a resume record (RESUME_RECORD_SUFFIX), under the
// same rule as is_package_download_file.
bool is_resume_record_file(const std::filesystem::path& download_dir, const std::string& name);

// What stands at the entry `name` of `download_dir` ("a directory", "a symbolic link", as
// platform::non_regular_entry) when its name is a package file's or a resume record's but it is no
// regular file; nothing otherwise. Never fails, as is_directory_entry.
std::optional<std::string> non_regular_download_entry(const std::filesystem::path& download_dir,
                                                      const std::string& name);

// Removes the directory `path` and what it holds, carrying on past every error. Never follows a
// link: a link at `path` stays, with its target; links inside are removed as links.
void remove_tree_ignoring_errors(const std::filesystem::path& path);

} // namespace quarzel::store_detail
