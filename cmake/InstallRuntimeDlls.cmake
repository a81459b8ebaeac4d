# Run by `cmake --install` (and cpack) of the Windows build, with the values WindowsPackages.cmake
# sets before it: installs the DLLs the program loads on first use (quarzel_runtime_dlls) beside it,
# with the DLLs of their folder (quarzel_runtime_dll_dir) that they need in turn. The system's own
# DLLs stay unresolved and are not shipped.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${quarzel_objdump}")
file(GET_RUNTIME_DEPENDENCIES
  LIBRARIES ${quarzel_runtime_dlls}
  DIRECTORIES "${quarzel_runtime_dll_dir}"
  RESOLVED_DEPENDENCIES_VAR needed
  UNRESOLVED_DEPENDENCIES_VAR system)
set(dlls ${quarzel_runtime_dlls} ${needed})
file(INSTALL ${dlls} DESTINATION "${CMAKE_INSTALL_PREFIX}/bin")

# Stripped as the executable is when cpack strips: the DLLs are built with debug information.
if(CMAKE_INSTALL_DO_STRIP)
  foreach(dll ${dlls})
    get_filename_component(name "${dll}" NAME)
    execute_process(COMMAND "${quarzel_strip}" --strip-debug "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/${name}"
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "Stripping ${name} failed")
    endif()
  endforeach()
endif()
