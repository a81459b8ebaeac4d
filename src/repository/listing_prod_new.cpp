#include "repository/listing.h"

#include "common/logging.h"
#include "launcher/settings.h"

#include <nlohmann/json.hpp>

namespace quarzel {

std::vector<std::string> extract_quarzel_files_from_prod_new(const std::string& response)
{
  QLOG_DEBUG("extracting from hvn-repo bucket");
  std::vector<std::string> files;
  nlohmann::json index;
  try {
    index = nlohmann::json::parse(response);
  } catch (const nlohmann::json::exception& failure) {
    QLOG_ERROR("The JSON index cannot be parsed: {}", failure.what());
    return files;
  }
  // The index is an array of package file names; anything else is as unusable as a broken body.
  if (!index.is_array()) {
    QLOG_ERROR("The JSON index is not an array of package file names");
    return files;
  }
  const std::string prefix = settings().BOOTSTRAP_VERSION + "/" + settings().THIS_PLATFORM + "/";
  for (const auto& element : index) {
    if (!element.is_string()) {
      QLOG_ERROR("The JSON index holds an element that is not a file name: {}", element.type_name());
      return {};
    }
    files.push_back(prefix + element.get<std::string>());
  }
  return files;
}

} // namespace quarzel
