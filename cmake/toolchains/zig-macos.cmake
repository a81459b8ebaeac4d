# Cross-builds for macOS with zig (scripts/macos-toolchain installs it) against the libraries that
# scripts/macos-dependencies builds into its prefix. Included by zig-macos-arm64.cmake and
# zig-macos-x86_64.cmake, which set quarzel_macos_architecture (zig's name for the processor) and
# CMAKE_SYSTEM_PROCESSOR (Apple's). Nothing built here runs on this machine.
#
# The prefix comes from the cache variable or environment variable QUARZEL_MACOS_PREFIX; without
# either, from the link "current" that the script keeps in its cache directory. It holds one
# prefix per architecture (aarch64/, x86_64/) and the link toolchain/ to zig's wrappers.
set(CMAKE_SYSTEM_NAME Darwin)

include(${CMAKE_CURRENT_LIST_DIR}/dependency-prefix.cmake)
quarzel_dependency_prefix(QUARZEL_MACOS_PREFIX quarzel-macos)
set(architecture_prefix "${QUARZEL_MACOS_PREFIX}/${quarzel_macos_architecture}")
if(NOT EXISTS "${architecture_prefix}/include" OR NOT EXISTS "${QUARZEL_MACOS_PREFIX}/toolchain/bin")
  message(FATAL_ERROR "No macOS dependency prefix at ${QUARZEL_MACOS_PREFIX}: "
    "run scripts/macos-dependencies (or set QUARZEL_MACOS_PREFIX to the prefix it printed)")
endif()
# try_compile projects read the toolchain again and must find the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARZEL_MACOS_PREFIX)

set(tool "${QUARZEL_MACOS_PREFIX}/toolchain/bin/${quarzel_macos_architecture}-macos")
set(CMAKE_C_COMPILER "${tool}-cc")
set(CMAKE_CXX_COMPILER "${tool}-c++")
set(CMAKE_AR "${tool}-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${tool}-ranlib" CACHE FILEPATH "")
# The target and the oldest macOS come with zig's -target (the wrappers): no SDK, no -arch, no
# -mmacosx-version-min of CMake's own, and no rpath to rewrite at install.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_SKIP_RPATH ON)

set(CMAKE_FIND_ROOT_PATH "${architecture_prefix}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_FRAMEWORK NEVER)
set(CMAKE_FIND_APPBUNDLE NEVER)

# pkg-config sees the cross .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${architecture_prefix}/lib/pkgconfig:${architecture_prefix}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# libcurl and libxml2 are the system's, loaded at run time from their stable paths; the prefix has
# their headers only, so the find modules are told where the libraries will be.
set(CURL_NO_CURL_CMAKE ON)
set(CURL_LIBRARY /usr/lib/libcurl.4.dylib CACHE FILEPATH "")
set(LIBXML2_LIBRARY /usr/lib/libxml2.2.dylib CACHE FILEPATH "")
