# Every dependency comes from the system's packages (scripts/dependencies installs them), or for a
# cross-build from the prefix its script builds. libcurl, libxml2, libzip and libcrypto are found
# for their headers only: the program loads them at run time. On macOS libzip and libcrypto are
# linked in instead (macOS has no libzip, and its libcrypto is not for applications to load).
find_package(PkgConfig REQUIRED)
find_package(CURL 7.88 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(LibXml2 REQUIRED)
# libzip's CMake package names its command-line tools, which Debian ships separately: use pkg-config.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Threads REQUIRED)

# The libraries the program links. In the lean form (the release) everything is linked into the
# executable: spdlog and fmt in their header-only forms and the C++ runtime, so a launch maps and
# relocates no shared object but the C library's. Otherwise (the sanitizer
# builds the tests run on) spdlog and fmt stay shared libraries, which builds much faster.
add_library(quarzel_third_party INTERFACE)
target_link_libraries(quarzel_third_party INTERFACE
  nlohmann_json::nlohmann_json Threads::Threads ${CMAKE_DL_LIBS})
if(APPLE)
  # The whole of both archives, with zlib for libzip: the program binds their functions by name
  # (SharedLibrary with an empty name), so nothing references them for the linker to pull in, and
  # the executable exports them (which is why the linker must not strip unreferenced code).
  find_package(ZLIB REQUIRED)
  find_library(QUARZEL_LIBZIP_ARCHIVE NAMES libzip.a HINTS ${LIBZIP_LIBRARY_DIRS} REQUIRED)
  # Spelt -Wl,: zig's driver passes -Xlinker -force_load on to no linker. Zig strips unreferenced
  # code, exports and all, from an optimised build unless told not to.
  target_link_options(quarzel_third_party INTERFACE
    "-Wl,-force_load,${OPENSSL_CRYPTO_LIBRARY}" "-Wl,-force_load,${QUARZEL_LIBZIP_ARCHIVE}"
    -Wl,--no-gc-sections
    # No symbol table: its debug map names the object files by their paths on the build machine.
    # The exports, by which the functions are bound, stay.
    -s)
  target_link_libraries(quarzel_third_party INTERFACE ZLIB::ZLIB)
  # The source files' names that log lines and assertions carry, relative to the checkout: a
  # shipped executable names no path of the machine that built it.
  target_compile_options(quarzel_third_party INTERFACE "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
endif()
if(QUARZEL_LEAN_RUNTIME AND APPLE)
  # zig links its C++ runtime into every executable already; only spdlog and fmt are left to choose.
  target_compile_definitions(quarzel_third_party INTERFACE
    SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY=1 SPDLOG_DISABLE_DEFAULT_LOGGER)
elseif(QUARZEL_LEAN_RUNTIME)
  # Our one logger is made by initialize_logging; spdlog's own default logger (a colour console
  # sink made at first use of the registry) would only cost start-up time.
  target_compile_definitions(quarzel_third_party INTERFACE
    SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY=1 SPDLOG_DISABLE_DEFAULT_LOGGER)
  target_compile_options(quarzel_third_party INTERFACE -ffunction-sections -fdata-sections)
  target_link_options(quarzel_third_party INTERFACE -static-libstdc++ -static-libgcc LINKER:--as-needed
    LINKER:--gc-sections)
else()
  target_link_libraries(quarzel_third_party INTERFACE spdlog::spdlog fmt::fmt)
endif()

# The names under which the program loads libcurl, libcrypto, libzip and libxml2 at run time: the
# libraries' own SONAMEs, read from the files the build found, so that a system whose libraries
# carry other names gets a program that loads them. A cross-build sets these to its DLLs' names
# (Windows) or to the system libraries' paths, empty for a library linked in (macOS).
function(quarzel_runtime_name variable library windows_name macos_name)
  if(DEFINED ${variable})
    return()
  endif()
  if(WIN32)
    # The DLL names of the libraries' own Windows builds (scripts/windows-dependencies).
    set(${variable} "${windows_name}" CACHE STRING "File name under which the program loads ${library}")
    return()
  endif()
  if(APPLE)
    set(${variable} "${macos_name}" CACHE STRING "File name under which the program loads ${library}")
    return()
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${library}" OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
  string(REGEX MATCH "SONAME +([^\n]+)" soname "${headers}")
  set(soname "${CMAKE_MATCH_1}")
  if(failed OR NOT soname)
    message(FATAL_ERROR "No SONAME in ${library}: set ${variable} to the name the library is loaded by")
  endif()
  set(${variable} "${soname}" CACHE STRING "File name under which the program loads ${library}")
endfunction()
find_library(QUARZEL_LIBZIP_FILE NAMES zip HINTS ${LIBZIP_LIBRARY_DIRS} REQUIRED)
# macOS's own libcurl and libxml2 by the stable paths of the system's copies.
quarzel_runtime_name(QUARZEL_CURL_RUNTIME_NAME "${CURL_LIBRARY_RELEASE}" libcurl.dll /usr/lib/libcurl.4.dylib)
quarzel_runtime_name(QUARZEL_CRYPTO_RUNTIME_NAME "${OPENSSL_CRYPTO_LIBRARY}" libcrypto-3-x64.dll "")
quarzel_runtime_name(QUARZEL_LIBZIP_RUNTIME_NAME "${QUARZEL_LIBZIP_FILE}" libzip.dll "")
quarzel_runtime_name(QUARZEL_LIBXML_RUNTIME_NAME "${LIBXML2_LIBRARY}" libxml2.dll /usr/lib/libxml2.2.dylib)
