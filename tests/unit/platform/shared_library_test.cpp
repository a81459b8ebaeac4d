#include "platform/shared_library.h"

#include "platform/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace quarzel::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SharedLibrary, BindsAFunctionOfALoadedLibrary)
{
  const SharedLibrary library("libc.so.6");
  decltype(&std::strlen) length = nullptr;
  library.bind(length, "strlen");
  EXPECT_EQ(length("four"), 4u);
}

TEST(SharedLibrary, MissingLibraryOrSymbolIsAnErrorNamingTheLibrary)
{
  try {
    SharedLibrary library("libquarzel-absent.so.1");
    FAIL() << "loaded a library that does not exist";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), StartsWith("Cannot load libquarzel-absent.so.1: "));
  }
  const SharedLibrary library("libc.so.6");
  try {
    library.symbol("quarzel_no_such_symbol");
    FAIL() << "found a symbol that does not exist";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), StartsWith("Cannot load libc.so.6: "));
    EXPECT_THAT(error.what(), HasSubstr("quarzel_no_such_symbol"));
  }
}

} // namespace
} // namespace quarzel::platform
