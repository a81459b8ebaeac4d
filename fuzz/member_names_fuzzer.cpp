// Archive member names: whatever a package names a member, the steps extraction keeps are never
// empty, ".", ".." or holding a separator, on either kind of system, and they come from the name
// in its order.

#include "fuzz_support.h"

#include "authenticity/zip_extract.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using quarzel::fuzz::require;
  // The archive reader hands names over as C strings: nothing follows a NUL.
  const auto* text = reinterpret_cast<const char*>(data);
  const std::string_view name(text, strnlen(text, size));
  for (const bool windows : {false, true}) {
    std::size_t at = 0;
    for (const std::string& step : quarzel::member_path_steps(name, windows)) {
      require(!step.empty() && step != "." && step != "..", "no step is empty, . or ..");
      require(step.find('/') == std::string::npos, "no step holds a /");
      require(!windows || step.find('\\') == std::string::npos, "no step holds a \\ on Windows");
      at = name.find(step, at);
      require(at != std::string_view::npos, "the steps come from the name, in order");
      at += step.size();
    }
  }
  return 0;
}
