# The packages of the bootstrap, made by cpack in a build tree: on Debian, a Debian package of the
# release build (scripts/check-deb checks it); from the Windows cross-build, a zip and an installer
# (scripts/check-windows-installer checks them).
set(QUARZEL_PACKAGE_MAINTAINER "quarzel maintainers <maintainers@quarzel.example>"
  CACHE STRING "Maintainer of the packages (the Debian package's Maintainer field, its changelog's signer)")

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsPackages.cmake)
else()
  find_program(QUARZEL_DPKG_QUERY dpkg-query)
  if(APPLE OR NOT QUARZEL_DPKG_QUERY)
    return()
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/DebianPackage.cmake)
  if(NOT CPACK_GENERATOR)
    return()
  endif()
endif()

set(CPACK_PACKAGE_NAME quarzel-bootstrap)
set(CPACK_PACKAGE_VENDOR quarzel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUARZEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher that installs, verifies and runs the quarzel client")
# The long description: lines under 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
  "Users run it under the name of the quarzel database command-line client.\n"
  "It keeps verified client versions per user, checks the package repository\n"
  "for the newest version at most once an hour, downloads a client package\n"
  "with its detached RSA signature, verifies it against the public key it\n"
  "ships with, and runs the chosen client with the user's arguments.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
# Directories as the package formats expect them, whatever the umask of the one who builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# A package without the key fails every run ("No public key is bundled."): refuse to build one.
list(PREPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/RequirePublicKey.cmake)
include(CPack)
