# macOS on x86_64 processors, cross-built with zig (see zig-macos.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(quarzel_macos_architecture x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
