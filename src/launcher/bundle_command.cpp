#include "launcher/bundle_command.h"

#include "common/cancellation.h"
#include "common/cli_output.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "platform/errors.h"
#include "repository/bundle.h"

#include <fmt/ranges.h>

namespace quarzel {

int run_bootstrap_bundle(const Context& context, const std::string& dir)
{
  const auto& pinned = context.pinned;
  if (dir.empty()) {
    cli_output("--bootstrap-bundle needs the folder to write the bundle into.", true, Color::red);
    return 1;
  }
  QLOG_INFO("bootstrap bundle into {}, version: {}", ShownText{dir}, value_or_none(pinned));
  try {
    const Bundle bundle = make_bootstrap_bundle(
        context.repository, dir, pinned, context.options.max_package_size, context.settings.public_keys);
    for (const auto& left_out : bundle.left_out) {
      cli_output("Not listed in the index: " + left_out, true);
    }
    cli_output(fmt::format("Wrote {}\nWrote {}\nWrote {}, which lists {}",
                           bundle.package.string(),
                           bundle.signature.string(),
                           bundle.index.string(),
                           fmt::join(bundle.indexed_versions, ", ")));
    if (bundle.manifest) {
      cli_output(fmt::format("Wrote {}, the publisher's release manifest, and its signature",
                             bundle.manifest->string()));
    }
    return 0;
  } catch (const Cancelled&) {
    // A bundle is made at one go: nothing of a cut-off transfer is kept for a later run.
    throw Cancelled();
  } catch (const Error& failure) {
    QLOG_ERROR("{}", failure.what());
    cli_output(failure.what(), true, Color::red);
    return 1;
  }
}

} // namespace quarzel
