#include "libraries/crypto_api.h"
#include "libraries/curl_api.h"
#include "libraries/libxml_api.h"
#include "libraries/libzip_api.h"
#include "libraries/signing_api.h"

#include <gtest/gtest.h>

namespace quarzel {
namespace {

// Every function the program calls is bound when its library is first loaded: a library that
// lacks one fails here, not at a user's first download.
TEST(LoadedLibraries, EveryFunctionIsBound)
{
  const auto all_bound = [](const auto& table) {
    const auto* slot = reinterpret_cast<const void* const*>(&table);
    for (std::size_t i = 0; i < sizeof(table) / sizeof(void*); ++i) {
      if (slot[i] == nullptr) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(all_bound(curl_api()));
  EXPECT_TRUE(all_bound(crypto_api()));
  EXPECT_TRUE(all_bound(libzip_api()));
  EXPECT_TRUE(all_bound(libxml_api()));
  EXPECT_TRUE(all_bound(signing_api()));
}

} // namespace
} // namespace quarzel
