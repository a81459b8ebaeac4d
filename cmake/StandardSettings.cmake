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
