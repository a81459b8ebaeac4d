# Sets `variable` to the prefix of the libraries a cross-build uses, unless it is set already: the
# environment variable of the same name, else the link "current" that the dependencies script keeps
# in its cache folder `cache_folder` (under XDG_CACHE_HOME, else ~/.cache). The link is resolved, so
# that a newer prefix made later does not move a configured build.
function(quarzel_dependency_prefix variable cache_folder)
  set(prefix "${${variable}}")
  if(NOT prefix)
    if(DEFINED ENV{${variable}} AND NOT "$ENV{${variable}}" STREQUAL "")
      set(prefix "$ENV{${variable}}")
    else()
      if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set(cache_home "$ENV{XDG_CACHE_HOME}")
      else()
        set(cache_home "$ENV{HOME}/.cache")
      endif()
      set(prefix "${cache_home}/${cache_folder}/current")
    endif()
  endif()
  get_filename_component(prefix "${prefix}" REALPATH)
  set(${variable} "${prefix}" PARENT_SCOPE)
endfunction()
