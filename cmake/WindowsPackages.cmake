# The Windows packages (included by Packaging.cmake): a zip to unpack anywhere, and an installer
# made with NSIS (makensis) that installs for the user who runs it (or, with /AllUsers, for every
# user) and puts the program's folder on that user's (or the system's) PATH. Both hold the tree as
# the program expects it: bin\quarzel.exe with the DLLs it loads beside it (found there first), and
# the package root share\quarzel\ one level up.

# The libraries loaded on first use, from the dependency prefix: InstallRuntimeDlls.cmake installs
# them beside the program, with the DLLs they need in turn.
set(runtime_dlls "")
foreach(name ${QUARZEL_CURL_RUNTIME_NAME} ${QUARZEL_CRYPTO_RUNTIME_NAME} ${QUARZEL_LIBZIP_RUNTIME_NAME}
             ${QUARZEL_LIBXML_RUNTIME_NAME})
  set(dll "${QUARZEL_WINDOWS_PREFIX}/bin/${name}")
  if(NOT EXISTS "${dll}")
    message(FATAL_ERROR "${dll} is missing: run scripts/windows-dependencies")
  endif()
  list(APPEND runtime_dlls "${dll}")
endforeach()
install(CODE "
  set(quarzel_runtime_dlls \"${runtime_dlls}\")
  set(quarzel_runtime_dll_dir \"${QUARZEL_WINDOWS_PREFIX}/bin\")
  set(quarzel_objdump \"${CMAKE_OBJDUMP}\")
  set(quarzel_strip \"${CMAKE_STRIP}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallRuntimeDlls.cmake)

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_INSTALL_DIRECTORY quarzel)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY quarzel-bootstrap)
set(CPACK_NSIS_PACKAGE_NAME "quarzel bootstrap ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "quarzel bootstrap ${PROJECT_VERSION}")
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
# The installer script is ours (cmake/nsis/NSIS.template.in): a 64-bit installer that changes
# only its own entry of the user's PATH.
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/nsis)
