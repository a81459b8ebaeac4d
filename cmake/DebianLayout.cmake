# Run by cpack on the staged files of the Debian package, before it packs them: what Debian's policy
# asks of a package beyond what `cmake --install` writes. The manual page compressed, in
# /usr/share/doc/<package>/ the copyright file and the changelog, and the administrator's options
# file /etc/quarzel/quarzel.cnf (a commented example; `cmake --install` of a source build leaves
# /etc alone). The version carries no Debian
# revision (the project makes its own package), so the changelog is a native package's:
# changelog.gz. Compressed with -9n: the strongest compression, no name or time in the header.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${usr}/share/doc/${CPACK_PACKAGE_NAME}")
set(file_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(directory_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

function(compress file)
  execute_process(COMMAND gzip -9n "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip -9n ${file} failed")
  endif()
  file(CHMOD "${file}.gz" FILE_PERMISSIONS ${file_permissions})
endfunction()

file(GLOB manual_pages "${usr}/share/man/man*/*")
list(FILTER manual_pages EXCLUDE REGEX "\\.gz$")
if(NOT manual_pages)
  message(FATAL_ERROR "No manual page among the staged files under ${usr}/share/man")
endif()
foreach(page ${manual_pages})
  compress("${page}")
endforeach()

file(MAKE_DIRECTORY "${doc}")
file(CHMOD "${usr}/share/doc" "${doc}" DIRECTORY_PERMISSIONS ${directory_permissions})
file(COPY_FILE "${CPACK_QUARZEL_DEBIAN_DIR}/copyright" "${doc}/copyright")
file(CHMOD "${doc}/copyright" FILE_PERMISSIONS ${file_permissions})

set(etc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc")
file(MAKE_DIRECTORY "${etc}/quarzel")
file(CHMOD "${etc}" "${etc}/quarzel" DIRECTORY_PERMISSIONS ${directory_permissions})
file(COPY_FILE "${CPACK_QUARZEL_DEBIAN_DIR}/quarzel.cnf" "${etc}/quarzel/quarzel.cnf")
file(CHMOD "${etc}/quarzel/quarzel.cnf" FILE_PERMISSIONS ${file_permissions})

# One entry, for the version packed, dated from SOURCE_DATE_EPOCH when set (string(TIMESTAMP)
# honours it), so that a rebuild of one source gives the same package.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
  "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n"
  "\n"
  "  * The quarzel bootstrap ${CPACK_PACKAGE_VERSION}.\n"
  "\n"
  " -- ${CPACK_QUARZEL_MAINTAINER}  ${date}\n")
compress("${doc}/changelog")

file(GLOB overrides "${CPACK_QUARZEL_DEBIAN_DIR}/lintian-overrides")
if(overrides)
  set(overrides_dir "${usr}/share/lintian/overrides")
  file(MAKE_DIRECTORY "${overrides_dir}")
  file(CHMOD "${usr}/share/lintian" "${overrides_dir}" DIRECTORY_PERMISSIONS ${directory_permissions})
  file(COPY_FILE "${overrides}" "${overrides_dir}/${CPACK_PACKAGE_NAME}")
  file(CHMOD "${overrides_dir}/${CPACK_PACKAGE_NAME}" FILE_PERMISSIONS ${file_permissions})
endif()
