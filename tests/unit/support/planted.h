#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quarzel::test {

// Something other than a regular file, planted where a file is to be written.
enum class Planted {
  link_to_file,  // a link to a file elsewhere, which must keep its content
  dangling_link, // a link to a path elsewhere, where nothing must appear
  fifo,          // which must never block
  directory,
};

inline const std::vector<Planted> k_every_planted = {
    Planted::link_to_file, Planted::dangling_link, Planted::fifo, Planted::directory};

// Plants `kind` at `path`; a link leads to `elsewhere`. POSIX only: Wine makes links that
// std::filesystem does not see, and Windows has no FIFOs.
void plant(Planted kind, const std::filesystem::path& path, const std::filesystem::path& elsewhere);

// True when nothing was written through what plant() left: the file elsewhere still holds what it
// held, or nothing appeared where a dangling link leads.
bool elsewhere_untouched(Planted kind, const std::filesystem::path& elsewhere);

// How a message names `kind`: "a symbolic link", "a FIFO", "a directory".
std::string name_of(Planted kind);

} // namespace quarzel::test
