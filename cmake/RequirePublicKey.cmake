# Run by cpack before it packs: the staged files must hold the public key.
file(GLOB_RECURSE keys "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/quarzel/quarzel.pubkey")
if(NOT keys)
  message(FATAL_ERROR "No public key to package: configure with -DQUARZEL_PUBLIC_KEY_FILE=<quarzel.pubkey>")
endif()
