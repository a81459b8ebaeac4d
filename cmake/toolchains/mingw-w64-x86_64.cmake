# Cross-builds for Windows x86_64 with Debian's mingw-w64 (POSIX thread model) against the libraries
# that scripts/windows-dependencies builds into its prefix. Tests run under Wine through
# scripts/wine-run.
#
# The prefix comes from the cache variable or environment variable QUARZEL_WINDOWS_PREFIX; without
# either, from the link "current" that the script keeps in its cache directory.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
set(CMAKE_AR ${mingw_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

include(${CMAKE_CURRENT_LIST_DIR}/dependency-prefix.cmake)
quarzel_dependency_prefix(QUARZEL_WINDOWS_PREFIX quarzel-windows)
if(NOT EXISTS "${QUARZEL_WINDOWS_PREFIX}/include")
  message(FATAL_ERROR "No Windows dependency prefix at ${QUARZEL_WINDOWS_PREFIX}: "
    "run scripts/windows-dependencies (or set QUARZEL_WINDOWS_PREFIX to the prefix it printed)")
endif()
# try_compile projects read the toolchain again and must find the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARZEL_WINDOWS_PREFIX)

set(mingw_sysroot /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH ${mingw_sysroot} ${QUARZEL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the cross .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR}
  "${QUARZEL_WINDOWS_PREFIX}/lib/pkgconfig:${QUARZEL_WINDOWS_PREFIX}/share/pkgconfig:${mingw_sysroot}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# curl's own CMake package leaves CURL_INCLUDE_DIRS empty for this build; FindCURL gets it right.
set(CURL_NO_CURL_CMAKE ON)

# The GCC run-time and winpthread are linked in, so an executable needs no DLL but the system's and
# the ones it loads itself (the prefix's bin/).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs built here run under Wine; scripts/windows-dependencies builds the prefix itself
# without it (a dependency's configure checks then never start Wine).
if(NOT "$ENV{QUARZEL_WINDOWS_BUILDING_DEPENDENCIES}" STREQUAL "1")
  get_filename_component(quarzel_source_root "${CMAKE_CURRENT_LIST_DIR}/../.." REALPATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    "${quarzel_source_root}/scripts/wine-run;--wineprefix;${CMAKE_BINARY_DIR}/wine;--dlls;${QUARZEL_WINDOWS_PREFIX}/bin")
endif()
