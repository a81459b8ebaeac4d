#include "launcher/startup.h"

#include "authenticity/pkcs1_pem.h"
#include "common/constants.h"
#include "common/interrupt_disposition.h"
#include "platform/errors.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/safe_files.h"
#include "platform/signals.h"
#include "platform/system_info.h"
#include "platform/terminal.h"

#include <cstdlib>

namespace quarzel {

namespace {

// Whichever way the process ends: silence the error stream first, then stop a background
// download that still runs, and wait for it, so that it never outlives the bootstrap.
void end_of_process()
{
  disable_stderr();
  platform::terminate_and_wait_background_process();
}

} // namespace

void load_public_key(Settings& s)
{
  s.PUBLIC_KEY_FILE = PACKAGE_ROOT() / "quarzel.pubkey";
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(s.PUBLIC_KEY_FILE, ec);
  if (ec || !std::filesystem::exists(status)) {
    throw MissingPublicKey();
  }
  if (platform::read_file(s.PUBLIC_KEY_FILE, s.public_key_data)) {
    throw Error("Cannot read the public key file " + s.PUBLIC_KEY_FILE.string());
  }
  auto key = read_pkcs1_public_key_pem(s.public_key_data);
  if (!key) {
    throw Error(
        "The public key file " + s.PUBLIC_KEY_FILE.string() +
        " is not usable: expected a PEM-encoded PKCS#1 RSA public key (\"-----BEGIN RSA PUBLIC KEY-----\")");
  }
  s.PUBLIC_KEY = std::move(key->der);
}

void disable_stderr()
{
  platform::redirect_stderr_to_null();
}

// Enough for the buffers of a listing of thousands of packages; at most this much stays with the
// process while it waits for the client.
constexpr unsigned long KEPT_FREED_MEMORY = 4ul << 20;

void startup()
{
  suppress_logging_from_connector();
  // Warning notices need no switch here: the one library that would print them by itself is
  // quietened as it is loaded. The locale is fixed for us and for every process we start.
  platform::set_env("LANG", "en_US.UTF-8");
  platform::set_env("LC_ALL", "en_US.UTF-8");
  platform::ignore_sigint();
  platform::keep_freed_memory(KEPT_FREED_MEMORY);
  std::atexit(end_of_process);
  Settings computed = compute_settings();
  load_public_key(computed);
  install_settings(std::move(computed));
}

} // namespace quarzel
