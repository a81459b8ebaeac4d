// The upgrade-check status file: any text gives a time in whole seconds or none, and a time the
// bootstrap wrote reads back as its whole seconds (the input's first eight bytes give that time).

#include "fuzz_support.h"

#include "store/autoupgrade_status.h"

#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using quarzel::fuzz::require;
  if (const auto time = quarzel::read_autoupgrade_status(quarzel::fuzz::text_of(data, size))) {
    require(!std::isnan(*time) && std::trunc(*time) == *time, "a recorded time is whole seconds");
  }
  double written = 0;
  if (size < sizeof written) {
    return 0;
  }
  std::memcpy(&written, data, sizeof written);
  // Zero is no record: the status counts as empty, as the check must then run.
  if (!std::isfinite(written) || written == 0) {
    return 0;
  }
  const auto read_back = quarzel::read_autoupgrade_status(quarzel::format_autoupgrade_status(written));
  require(read_back.has_value() && *read_back == std::trunc(written), "a written time reads back");
  return 0;
}
