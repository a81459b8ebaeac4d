#include "launcher/startup.h"

#include "authenticity/public_key.h"
#include "common/constants.h"
#include "common/interrupt_disposition.h"
#include "common/read_failure.h"
#include "platform/errors.h"
#include "platform/locales.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/safe_files.h"
#include "platform/signals.h"
#include "platform/system_info.h"
#include "platform/terminal.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace quarzel {

namespace {

// Whichever way the process ends: silence the error stream first, then stop a background
// download that still runs, and wait for it, so that it never outlives the bootstrap.
void end_of_process()
{
  disable_stderr();
  platform::terminate_and_wait_background_process();
}

// Anything at the path counts, a dangling link or a directory too: those fail as unreadable.
bool something_at(const std::filesystem::path& path)
{
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  return !ec && std::filesystem::exists(status);
}

// A key file is a few hundred bytes; this bounds what a link to a device could make us read.
constexpr std::size_t MAX_KEY_FILE_SIZE = std::size_t{64} << 10;

// Reads and checks one key file into the settings' keys and texts. Every start reads it, so only
// a regular file of a bounded size is read, opened without blocking: a FIFO would hold every run,
// and a link to a device would be read until the memory runs out.
void read_key_file(const std::filesystem::path& file, Settings& s)
{
  auto read = platform::read_regular_file(file, MAX_KEY_FILE_SIZE);
  if (!read) {
    throw Error("Cannot read the public key file " + file.string() + ": " +
                read_failure_text(read.error(), MAX_KEY_FILE_SIZE, "a key file"));
  }
  auto key = PublicKey::read_pkcs1_pem(*read);
  if (!key) {
    throw Error(
        "The public key file " + file.string() +
        " is not usable: expected a PEM-encoded PKCS#1 RSA public key (\"-----BEGIN RSA PUBLIC KEY-----\")");
  }
  s.public_keys.push_back(std::move(*key));
  s.public_key_texts.push_back(std::move(*read));
}

} // namespace

void load_public_key(Settings& s)
{
  s.public_key_file = PACKAGE_ROOT() / "quarzel.pubkey";
  if (!something_at(s.public_key_file)) {
    throw Error(
        "No public key is bundled.",
        "Hint: there is no public key file at " + s.public_key_file.string() +
            ": put the publisher's public key there (a PEM-encoded PKCS#1 RSA public key, \"-----BEGIN "
            "RSA PUBLIC KEY-----\"), or reinstall the package that holds it.");
  }
  read_key_file(s.public_key_file, s);
  // Optional, but held to the same rule: a bad next key must not wait for the day it is needed.
  s.next_public_key_file = PACKAGE_ROOT() / "quarzel.next.pubkey";
  if (something_at(s.next_public_key_file)) {
    read_key_file(s.next_public_key_file, s);
  }
}

void disable_stderr()
{
  platform::redirect_stderr_to_null();
}

// Enough for the buffers of a listing of thousands of packages; at most this much stays with the
// process while it waits for the client.
constexpr unsigned long KEPT_FREED_MEMORY = 4ul << 20;

namespace {

std::string child_locale()
{
  // A name the system lacks would have every client complain that it cannot change its locale on
  // every run; C.UTF-8 is the UTF-8 locale every current C library has.
  return platform::utf8_locale_installed("en_US") ? "en_US.UTF-8" : "C.UTF-8";
}

} // namespace

Settings startup()
{
  record_interrupt_disposition();
  // Warning notices need no switch here: the one library that would print them by itself is
  // quietened as it is loaded. The locale is fixed for us and for every process we start.
  const std::string locale = child_locale();
  platform::set_env("LANG", locale);
  platform::set_env("LC_ALL", locale);
  platform::ignore_sigint();
  platform::keep_freed_memory(KEPT_FREED_MEMORY);
  std::atexit(end_of_process);
  Settings computed = compute_settings();
  load_public_key(computed);
  return computed;
}

} // namespace quarzel
