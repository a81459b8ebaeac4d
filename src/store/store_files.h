#pragma once

#include "platform/expected.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarzel {

// The content of a file the bootstrap keeps in its download directory: read only when it is a
// regular file, never through a link, of at most `max_size` bytes; fails with why (naming the
// path), std::errc::no_such_file_or_directory's message when there is none.
Expected<std::string> read_store_file(const std::filesystem::path& path, std::size_t max_size);

// Makes `text` the content of the entry `name` of `dir`, written under a new name and renamed into
// place (a link there is replaced, never followed). Fails with why, naming the path.
Expected<void>
replace_store_file(const std::filesystem::path& dir, const std::string& name, std::string_view text);

} // namespace quarzel
