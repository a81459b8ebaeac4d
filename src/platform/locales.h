#pragma once

#include <filesystem>
#include <string_view>

namespace quarzel::platform {

// Whether the C library can switch to the UTF-8 locale of `language` (such as "en_US"), found
// without loading it: a glance at the system's compiled locales under `root` (its default is the
// system's own place), for the price of a stat or two and, when they do not have it, one read of
// the locale archive's index. Always true where every system has such a locale (macOS) or where
// locale names are not used (Windows).
bool utf8_locale_installed(std::string_view language, const std::filesystem::path& root = "/usr/lib/locale");

} // namespace quarzel::platform
