# macOS on arm64 processors, cross-built with zig (see zig-macos.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(quarzel_macos_architecture aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
