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
  target_compile_options(standard_settings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(standard_settings INTERFACE -fsanitize=address,undefined)
endif()
if(QUARZEL_FUZZ)
  # Coverage for libFuzzer in the project's own code; the fuzz targets link its run-time. -O1 keeps
  # the runs fast while the debug assertions stay on.
  target_compile_options(standard_settings INTERFACE -fsanitize=fuzzer-no-link -O1)
endif()
