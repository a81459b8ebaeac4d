# The Debian package, quarzel-bootstrap (included by Packaging.cmake). Leaves CPACK_GENERATOR unset
# when no package can be made.

# dpkg-shlibdeps sees only what the executable links (the C library); the libraries it loads on
# first use must be named by hand. Each is named by the package that owns the file the build found
# under the name the program loads it by, with the version bound from that package's shlibs file,
# so that the names follow the distribution (libssl3 here, libssl3t64 elsewhere).
function(quarzel_deb_dependency out soname)
  set(${out} "" PARENT_SCOPE)
  find_library(library_file NAMES ${soname} NO_CACHE)
  if(NOT library_file)
    return()
  endif()
  # With /usr merged, dpkg may know the file under /lib or under /usr/lib.
  file(REAL_PATH "${library_file}" real)
  string(REGEX REPLACE "^/usr/" "/" unmerged "${real}")
  foreach(candidate "${real}" "${unmerged}")
    execute_process(COMMAND ${QUARZEL_DPKG_QUERY} -S "${candidate}" OUTPUT_VARIABLE owner RESULT_VARIABLE failed
      ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX MATCH "^([^:,]+)(:[^:]+)?:" owner "${owner}")
    if(NOT failed AND owner)
      break()
    endif()
  endforeach()
  if(failed OR NOT owner)
    return()
  endif()
  set(package "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  set(dependency "${CMAKE_MATCH_1}")
  # A shlibs line reads "<library> <soversion> <dependency>", e.g. "libzip 4 libzip4 (>= 1.7.3)".
  string(REGEX MATCH "^(.+)\\.so\\.([0-9]+)$" ignored "${soname}")
  set(library "${CMAKE_MATCH_1}")
  set(soversion "${CMAKE_MATCH_2}")
  execute_process(COMMAND ${QUARZEL_DPKG_QUERY} --control-show "${package}" shlibs OUTPUT_VARIABLE shlibs
    RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed)
    string(REGEX MATCH "(^|\n)${library} ${soversion} ([^\n]+)" line "${shlibs}")
    if(line)
      set(dependency "${CMAKE_MATCH_2}")
    endif()
  endif()
  set(${out} "${dependency}" PARENT_SCOPE)
endfunction()

if(NOT DEFINED QUARZEL_DEB_RUNTIME_DEPENDS)
  set(runtime_depends "")
  foreach(soname ${QUARZEL_CURL_RUNTIME_NAME} ${QUARZEL_CRYPTO_RUNTIME_NAME} ${QUARZEL_LIBZIP_RUNTIME_NAME}
                 ${QUARZEL_LIBXML_RUNTIME_NAME})
    quarzel_deb_dependency(dependency ${soname})
    if(NOT dependency)
      # A package that missed one would install and then fail on first use: no package at all.
      message(WARNING "No Debian package holds ${soname}: no .deb can be made unless "
        "QUARZEL_DEB_RUNTIME_DEPENDS names the packages of the libraries loaded on first use")
      return()
    endif()
    list(APPEND runtime_depends "${dependency}")
  endforeach()
  list(JOIN runtime_depends ", " runtime_depends)
  set(QUARZEL_DEB_RUNTIME_DEPENDS "${runtime_depends}" CACHE STRING
    "Debian dependencies on the libraries the program loads on first use")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QUARZEL_DEB_RUNTIME_DEPENDS}")
# What Debian's policy asks of a package beyond the installed files: the copyright file, a
# changelog, the manual page compressed. cpack runs the script on its staged files.
set(CPACK_QUARZEL_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/data/debian)
set(CPACK_QUARZEL_MAINTAINER "${QUARZEL_PACKAGE_MAINTAINER}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianLayout.cmake)
# The administrator's /etc/quarzel/quarzel.cnf, which DebianLayout.cmake stages: a configuration
# file, which an upgrade or reinstall keeps as the administrator left it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/data/debian/conffiles)
