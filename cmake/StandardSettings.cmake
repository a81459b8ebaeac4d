# Only the project's own targets link these.
add_library(standard_settings INTERFACE)
add_library(standard_warnings INTERFACE)

target_compile_options(standard_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wnull-dereference -Wextra-semi)
if(QUARZEL_WERROR)
  target_compile_options(standard_warnings INTERFACE -Werror)
endif()

target_compile_definitions(standard_settings INTERFACE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
if(QUARZEL_SANITIZE)
  # GCC's "undefined" leaves out float-cast-overflow (a double out of an integer's range cast to
  # it, as a time read from a file could be): named on its own, and fatal like the rest.
  set(quarzel_sanitizers address,undefined,float-cast-overflow)
  target_compile_options(standard_settings INTERFACE
    -fsanitize=${quarzel_sanitizers} -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
  target_link_options(standard_settings INTERFACE -fsanitize=${quarzel_sanitizers})
endif()
if(QUARZEL_FUZZ)
  # Coverage for libFuzzer in the project's own code; the fuzz targets link its run-time. -O1 keeps
  # the runs fast while the debug assertions stay on.
  target_compile_options(standard_settings INTERFACE -fsanitize=fuzzer-no-link -O1)
endif()
