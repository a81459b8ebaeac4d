#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarzel::test {

// The whole content of the file at `path`; throws when it cannot be read.
std::string read_bytes(const std::filesystem::path& path);
// Makes `content` the whole content of the file at `path`; throws when it cannot be written.
void write_bytes(const std::filesystem::path& path, std::string_view content);
// Writes `content` under a temporary name and renames it to `path`, so that a reader in another
// process that sees the file sees all of it.
void publish_bytes(const std::filesystem::path& path, std::string_view content);
// Waits until something exists at `path`, at most `timeout`; whether it does.
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout);

// `size` bytes that look random, the same for the same seed: content no compression or
// coincidence makes easy to reproduce.
std::string noise(std::size_t size, unsigned seed);

} // namespace quarzel::test
