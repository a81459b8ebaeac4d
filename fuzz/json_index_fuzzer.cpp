// The JSON index, read two ways: the fast reader of plain indexes and the general JSON parser must
// give the same entries, or the fast reader declines (the general one then has the last word).

#include "fuzz_support.h"

#include "repository/json_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using quarzel::fuzz::require;
  const std::string text = quarzel::fuzz::text_of(data, size);
  const std::string prefix = "1.2/linux_x86_64/";
  const auto plain = quarzel::read_plain_json_index(text);
  const auto general = quarzel::parse_json_index(text, prefix);
  if (!plain) {
    return 0;
  }
  require(general.has_value(), "the general parser reads every index the plain reader reads");
  require(general->size() == plain->size(), "both readers find the same number of entries");
  for (std::size_t i = 0; i < plain->size(); ++i) {
    require((*general)[i] == prefix + std::string((*plain)[i]), "both readers find the same entries");
  }
  return 0;
}
