#pragma once

#include "publish/signing_key.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// What one run of the publisher is asked to do.
struct PublishRequest
{
  std::filesystem::path dir;
  std::filesystem::path key;
  // How long the manifests stay valid.
  int expires_days = 30;
  // The serial every manifest gets; otherwise one above each folder's current one.
  std::optional<std::uint64_t> serial;
};

// One file that a publication writes into a folder, whole.
struct PlannedFile
{
  std::string name;
  std::string content;
};

// Everything a publication writes into one folder <series>/<platform>/ of the repository, made
// and checked before anything is written.
struct FolderPlan
{
  std::string series;
  std::string platform;
  std::filesystem::path path;
  // In the order they are written: the signatures made, index.json, release.json and its signature.
  std::vector<PlannedFile> files;
  std::size_t packages = 0;
  std::size_t signed_now = 0;
  std::uint64_t serial = 0;
  std::string expires; // as release.json writes it
};

// Plans the publication of every folder `request.dir`/<series>/<platform>/ that holds packages of
// its platform: each package whose signature is missing or does not verify with `key` is signed
// (and the signature checked as a bootstrap that carries the key's public half checks it), the
// index lists every package, and release.json names each with its size and SHA-256, with the serial
// and the expiry (`now` plus the days asked for), signed with `key`. Reads only: follows no link
// and writes nothing. Throws Error, naming the file and the cause, when any of it fails.
std::vector<FolderPlan>
plan_publication(const PublishRequest& request, const SigningKey& key, std::chrono::sys_seconds now);

// Writes each planned file under a temporary name and renames it into place (through the folders
// held open, never through a link). Throws Error naming the file when a write fails.
void write_publication(const std::filesystem::path& dir, const std::vector<FolderPlan>& plans);

} // namespace quarzel
