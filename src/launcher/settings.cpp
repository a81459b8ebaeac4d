#include "launcher/settings.h"

#include "common/certificates.h"
#include "common/constants.h"
#include "platform/system_info.h"

namespace quarzel {

namespace {

std::vector<std::filesystem::path> split_path_list(const std::string& text)
{
  std::vector<std::filesystem::path> paths;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(platform::path_list_separator(), start);
    end = end == std::string::npos ? text.size() : end;
    if (end > start) {
      paths.emplace_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return paths;
}

std::vector<std::filesystem::path> built_in_install_locations(const std::optional<std::string>& program_data)
{
  const std::string system = platform::system_name();
  if (system == "Darwin") {
    return {"/Library/Application Support/Quarzel"};
  }
  if (system == "Windows") {
    return {std::filesystem::path(program_data.value_or("C:\\ProgramData")) / "Quarzel"};
  }
  return {"/usr/lib/quarzel", "/opt/quarzel"};
}

// Every environment variable the bootstrap reads, and what it sets. Rows are applied in order, so
// a row may build on what an earlier one set. NO_COLOR is the one variable read elsewhere: by
// cli_output, as it colours, because the console output of the layers below the settings' owner
// has no settings to be given.
struct EnvironmentRow
{
  const char* name;
  void (*apply)(Settings& s, const std::optional<std::string>& value);
};

const EnvironmentRow k_environment[] = {
    {"WORKSPACE",
     [](Settings& s, const std::optional<std::string>& value) {
       s.home = (value ? std::filesystem::path(*value) : platform::home_directory()) / ".quarzel";
     }},
    {QUARZEL_DOWNLOAD_DIR_ENV,
     [](Settings& s, const std::optional<std::string>& value) {
       s.store = VersionStore(value ? std::filesystem::path(*value) : s.home);
     }},
    {"ProgramData",
     [](Settings& s, const std::optional<std::string>& value) {
       s.install_locations = built_in_install_locations(value);
     }},
    {QUARZEL_INSTALL_LOCATIONS_ENV,
     [](Settings& s, const std::optional<std::string>& value) {
       if (value) {
         s.install_locations = split_path_list(*value);
       }
     }},
    {QUARZEL_TESTING,
     [](Settings& s, const std::optional<std::string>& value) { s.testing_mode = value && !value->empty(); }},
    {QUARZEL_HTTP_PORT,
     [](Settings& s, const std::optional<std::string>& value) { s.testing_port = value.value_or("8765"); }},
    {QUARZEL_PROXY_PWD,
     [](Settings& s, const std::optional<std::string>& value) { s.proxy_password = value; }},
};

} // namespace

Settings compute_settings()
{
  Settings s;
  for (const auto& row : k_environment) {
    row.apply(s, platform::get_env(row.name));
  }
  s.ca_bundle = choose_ca_bundle();
  return s;
}

} // namespace quarzel
