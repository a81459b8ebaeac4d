# Run by cpack before it packs: the staged files must hold the public key, in share/quarzel/ under the
# package's prefix (/usr in the Debian package, the top of the zip and of the installer).
file(GLOB_RECURSE keys "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*quarzel.pubkey")
list(FILTER keys INCLUDE REGEX "/share/quarzel/quarzel\\.pubkey$")
if(NOT keys)
  message(FATAL_ERROR "No public key to package: configure with -DQUARZEL_PUBLIC_KEY_FILE=<quarzel.pubkey>")
endif()
