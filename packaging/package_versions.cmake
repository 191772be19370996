# Read by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE).
#
# Each package's version: CPack's DEB generator gives all the packages of
# a build one version, and names the package it is making in
# CPACK_DEB_PACKAGE_COMPONENT (its group) as it starts on it; the version
# is set then, the library's for the library's packages and the programs'
# for the others.
macro(kelvo_package_version variable access group)
  if("${access}" STREQUAL "MODIFIED_ACCESS")
    list(FIND CPACK_KELVO_LIBRARY_PACKAGES "${group}" library_package)
    if(library_package EQUAL -1)
      set(CPACK_DEBIAN_PACKAGE_VERSION "${CPACK_KELVO_PROGRAMS_VERSION}")
    else()
      set(CPACK_DEBIAN_PACKAGE_VERSION "${CPACK_KELVO_LIBRARY_VERSION}")
    endif()
  endif()
endmacro()
if(CPACK_GENERATOR STREQUAL "DEB")
  variable_watch(CPACK_DEB_PACKAGE_COMPONENT kelvo_package_version)
endif()

# Every time in the packages is the last commit's, unless SOURCE_DATE_EPOCH
# is set already: two builds of one commit give the same packages. Outside
# a git clone, the time of the changelog's top entry.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_KELVO_SOURCE_DIRECTORY}" log -1 --format=%ct
                  OUTPUT_VARIABLE source_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE no_commit)
  if(no_commit OR NOT source_date MATCHES "^[0-9]+$")
    execute_process(COMMAND date -u -d "${CPACK_KELVO_CHANGELOG_DATE}" +%s OUTPUT_VARIABLE source_date
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${source_date}")
endif()
