#include "platform/shared_library.h"

#include "platform/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace quarzel::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A library every system of ours has, and a function of it.
#ifdef _WIN32
constexpr const char* k_system_library = "msvcrt.dll";
#elif defined(__APPLE__)
constexpr const char* k_system_library = "/usr/lib/libSystem.B.dylib";
#else
constexpr const char* k_system_library = "libc.so.6";
#endif

TEST(SharedLibrary, BindsAFunctionOfALoadedLibrary)
{
  const SharedLibrary library(k_system_library);
  // Taking the pointer's type from the declaration keeps the signature in step with the header.
  decltype(&std::strlen) length = nullptr;
  library.bind(length, "strlen");
  EXPECT_EQ(length("four"), 4u);
}

TEST(SharedLibrary, MissingLibraryOrSymbolIsAnErrorNamingTheLibrary)
{
  try {
    SharedLibrary library("libquarzel-absent.so.1");
    // FAIL returns from the test without throwing, so the handler below cannot swallow it.
    FAIL() << "loaded a library that does not exist";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), StartsWith("Cannot load libquarzel-absent.so.1: "));
  }
  const SharedLibrary library(k_system_library);
  try {
    library.symbol("quarzel_no_such_symbol");
    FAIL() << "found a symbol that does not exist";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), StartsWith(std::string("Cannot load ") + k_system_library + ": "));
    EXPECT_THAT(error.what(), HasSubstr("quarzel_no_such_symbol"));
  }
}

// A build that links a library in (libcrypto and libzip on macOS) names it by the empty name: the
// symbols are then looked up in the program, and a missing one says so.
TEST(SharedLibrary, TheEmptyNameIsTheProgramItself)
{
  const SharedLibrary program("");
#ifndef _WIN32
  // The program's view takes in the libraries it was linked with, the C library among them.
  decltype(&std::strlen) length = nullptr;
  program.bind(length, "strlen");
  EXPECT_EQ(length("four"), 4u);
#endif
  try {
    program.symbol("quarzel_no_such_symbol");
    FAIL() << "found a symbol that does not exist";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), StartsWith("Cannot load the program's own symbols: "));
    EXPECT_THAT(error.what(), HasSubstr("quarzel_no_such_symbol"));
  }
}

} // namespace
} // namespace quarzel::platform
