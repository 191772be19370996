# What cmake --install installs, and the Debian packages CPack makes of
# it, for the top CMakeLists.txt, which includes this after every target.
# Each installed file belongs to the Debian package that carries it, by
# its component: kelvo, lumarca, library (liblumarca0) and development
# (liblumarca-dev); the debian_* components hold what only a package
# carries, which cmake --install leaves out.

# What the manual pages' @KELVO_VERSION@ becomes, and their @KELVO_DATADIR@
# (the samples' folder and the examples' are named in it): in build/man,
# for man -l before an install, the configured prefix's; installed, the
# prefix's they are installed to (docs/man/install_page.cmake), so that an
# install to ~/.local names its own folders.
set(KELVO_VERSION ${PROJECT_VERSION})
string(REPLACE "-" "\\-" KELVO_DATADIR "${CMAKE_INSTALL_FULL_DATADIR}")
# The manual pages and the changelog are installed compressed, as Debian
# keeps them; gzip -n leaves out the time, so that builds are alike.
find_program(GZIP gzip REQUIRED)
set(compressed_docs "")
foreach(page_and_component kelvo.1:kelvo lumarca.1:lumarca lumarca.3:development)
  string(REPLACE ":" ";" page_and_component ${page_and_component})
  list(GET page_and_component 0 page)
  list(GET page_and_component 1 component)
  configure_file(docs/man/${page} ${CMAKE_CURRENT_BINARY_DIR}/man/${page} @ONLY)
  install(CODE "set(page \"${CMAKE_CURRENT_SOURCE_DIR}/docs/man/${page}\")
    set(version \"${PROJECT_VERSION}\")
    set(datadir \"${CMAKE_INSTALL_DATADIR}\")
    set(mandir \"${CMAKE_INSTALL_MANDIR}\")
    set(binary_dir \"${CMAKE_CURRENT_BINARY_DIR}\")
    set(gzip \"${GZIP}\")
    include(\"${CMAKE_CURRENT_SOURCE_DIR}/docs/man/install_page.cmake\")"
    COMPONENT ${component})
endforeach()
list(APPEND compressed_docs ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  COMMAND ${GZIP} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
add_custom_target(compressed_docs ALL DEPENDS ${compressed_docs})
# Everything cmake --install installs, made by one target: what
# scripts/demo builds, so that an install after it finds every file.
add_custom_target(installed)
add_dependencies(installed kelvo lumarca ${lumarca_verb_programs} lumarca_shared lumarca_static compressed_docs)
if(KELVO_DOS)
  add_dependencies(installed kelvo_dos)
endif()
install(TARGETS kelvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kelvo)
install(TARGETS lumarca RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lumarca)
# Each verb's program in lumarca's own folder of libexec, in a package of
# its own (its component, view, show or run).
foreach(program IN LISTS lumarca_verb_programs)
  string(REPLACE "lumarca-" "" verb ${program})
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/lumarca COMPONENT ${verb})
endforeach()
# The library (its run-time files), and what a program is built with: the
# name to link, the header, the pkg-config file, the manual and the worked
# example (in the doc folder's examples/, as libpng-dev keeps its own).
install(TARGETS lumarca_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        NAMELINK_COMPONENT development)
install(TARGETS lumarca_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES liblumarca/lumarca.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
# The thread checkers' suppressions for the calls that run beside the
# accesses (lumarca(3), NOTES).
install(FILES liblumarca/lumarca.supp DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/liblumarca-dev COMPONENT development)
install(FILES docs/examples/draw.c docs/examples/draw.py DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/liblumarca-dev/examples
        COMPONENT development)
# Found from where it lies, so that any prefix given at install time holds.
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(liblumarca/lumarca.pc.in ${CMAKE_CURRENT_BINARY_DIR}/lumarca.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lumarca.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
# The licence and the changelog where Debian's packages keep theirs, and
# the samples the manual's examples draw.
# The licence as Debian's machine-readable copyright file (DEP-5) holds it:
# the licence's text, each line indented, a blank one written " .".
file(READ LICENSE licence)
string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) ([^\n]*)\n\n" "" licence_terms "${licence}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" licence_holder "${licence}")
set(licence_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n+$" "" licence_terms "${licence_terms}")
string(REPLACE "\n" "\n " licence_terms "${licence_terms}")
string(REPLACE "\n \n" "\n .\n" licence_terms "${licence_terms}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kelvo
Upstream-Contact: kelvo developers <developers@kelvo.invalid>

Files: *
Copyright: ${licence_holder}
License: Expat
 ${licence_terms}
")
# The programs' packages have a Debian revision (0.3-4): their changelog
# is changelog.Debian.gz, as Debian names it there; the library's, of a
# version without one, changelog.gz.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT kelvo)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME changelog.Debian.gz COMPONENT kelvo)
foreach(program kelvo lumarca)
  install(FILES completions/${program} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          COMPONENT ${program})
endforeach()
file(GLOB samples ${CMAKE_CURRENT_SOURCE_DIR}/samples/*.bmp)
install(FILES ${samples} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT kelvo)
# Only the Debian packages carry lintian's overrides, and the other
# packages their own copies of the licence and the changelog: cmake
# --install leaves these components out, and CPack puts them in.
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kelvo
        COMPONENT debian_kelvo EXCLUDE_FROM_ALL)
# The packages of lumarca's verbs' programs and of kelvo.exe, where built.
set(packages_built "")
foreach(program IN LISTS lumarca_verb_programs)
  list(APPEND packages_built ${program})
endforeach()
if(KELVO_DOS)
  list(APPEND packages_built kelvo-dos)
endif()
# The programs' packages have a Debian revision (0.3-4): their changelog
# is changelog.Debian.gz, as Debian names it there; the library's, of a
# version without one, changelog.gz.
foreach(package lumarca liblumarca0 liblumarca-dev ${packages_built})
  set(changelog changelog.Debian.gz)
  if(package MATCHES "^liblumarca")
    set(changelog changelog.gz)
  endif()
  string(REPLACE "-" "_" component "debian_${package}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          RENAME ${changelog} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES packaging/liblumarca0.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME liblumarca0 COMPONENT debian_liblumarca0 EXCLUDE_FROM_ALL)

# kelvo holds the parts of the C and C++ libraries it was linked with: its
# package names their source packages (Built-Using), as dpkg knows them
# where kelvo is built.
set(static_archives "")
if(KELVO_STATIC_PIE_LINKING OR KELVO_STATIC_LINKING)
  set(static_archives libc.a libstdc++.a libgcc.a libgcc_eh.a)
elseif(NOT KELVO_ANY_SANITIZER AND NOT KELVO_FUZZ)
  set(static_archives libstdc++.a libgcc.a libgcc_eh.a)
endif()
find_program(DPKG_QUERY dpkg-query)
set(built_using "")
if(DPKG_QUERY)
  foreach(archive IN LISTS static_archives)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive} OUTPUT_VARIABLE archive_path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${archive_path}" archive_path)
    # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a"
    execute_process(COMMAND ${DPKG_QUERY} --search ${archive_path} OUTPUT_VARIABLE owner ERROR_QUIET
                    RESULT_VARIABLE unowned)
    string(REGEX MATCH "^[^ ]+:" owner "${owner}")
    string(REGEX REPLACE ":$" "" owner "${owner}")
    if(NOT unowned AND owner)
      execute_process(COMMAND ${DPKG_QUERY} --show "--showformat=\${source:Package} (= \${source:Version})" ${owner}
                      OUTPUT_VARIABLE source_package)
      list(APPEND built_using "${source_package}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES built_using)
  list(SORT built_using)
  list(JOIN built_using ", " built_using)
endif()

set(CPACK_PACKAGE_NAME kelvo)
# Versions by package: kelvo and lumarca carry the programs' version with
# a Debian revision that rises with each release (0.3-1, 0.3-2, ...), the
# top entry of packaging/changelog; liblumarca0 and liblumarca-dev the
# library's own version (LUMARCA_LIBRARY_VERSION, from lumarca.h). CPack
# gives one version to all, so packaging/package_versions.cmake sets each
# as its package is made.
file(STRINGS packaging/changelog changelog_top LIMIT_COUNT 1)
string(REGEX REPLACE "^kelvo \\(([^)]+)\\).*" "\\1" KELVO_PACKAGE_VERSION "${changelog_top}")
if(NOT KELVO_PACKAGE_VERSION MATCHES "^${PROJECT_VERSION}-[0-9]+$")
  message(FATAL_ERROR "packaging/changelog begins with ${changelog_top}: not kelvo (${PROJECT_VERSION}-REVISION)")
endif()
set(CPACK_KELVO_PROGRAMS_VERSION ${KELVO_PACKAGE_VERSION})
set(CPACK_KELVO_LIBRARY_VERSION ${LUMARCA_LIBRARY_VERSION})
set(CPACK_KELVO_LIBRARY_PACKAGES liblumarca0 liblumarca_dev)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/package_versions.cmake)
# Every time in a package is the last commit's (SOURCE_DATE_EPOCH, unless
# set): two builds of one commit give the same packages. Without git, the
# time of the changelog's top entry.
set(CPACK_KELVO_SOURCE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
file(STRINGS packaging/changelog changelog_signatures REGEX "^ -- ")
list(GET changelog_signatures 0 changelog_signature)
string(REGEX REPLACE ".*  ([A-Z][a-z][a-z], .*)$" "\\1" CPACK_KELVO_CHANGELOG_DATE "${changelog_signature}")
set(CPACK_PACKAGE_CONTACT "kelvo developers <developers@kelvo.invalid>")
# Each package's description, its summary the first line.
set(CPACK_DEBIAN_KELVO_DESCRIPTION "BMP viewer for the Lumarca display board, with a simulated board
kelvo draws one BMP picture (1 to 32 bits per pixel, Windows or OS/2
headers) pixel by pixel on the Lumarca full-colour display board of
640 x 400 pixels, which it reaches only through I/O ports. Here the board
is simulated and keeps its picture in a state file between runs.")
set(CPACK_DEBIAN_LUMARCA_DESCRIPTION "utility of the simulated Lumarca display board
lumarca shows the state of the simulated board that kelvo draws on, writes
it as a PNG picture, resets it, and replays and compares the traces of
port accesses that kelvo records. Its verbs view (a live window), show
(the board in the terminal) and run (a DOS program in a CPU emulator) come
in packages of their own, lumarca-view, lumarca-show and lumarca-run.")
set(CPACK_DEBIAN_LUMARCA_VIEW_DESCRIPTION "live window on the simulated Lumarca display board
lumarca view shows the simulated board that kelvo draws on in a window,
as it changes, through SDL2.")
set(CPACK_DEBIAN_LUMARCA_SHOW_DESCRIPTION "simulated Lumarca display board in the terminal
lumarca show prints the simulated board that kelvo draws on in the
terminal, once or as it changes, in symbols, sixels or the kitty and
iTerm pictures, through libchafa.")
set(CPACK_DEBIAN_LUMARCA_RUN_DESCRIPTION "DOS programs on the simulated Lumarca display board
lumarca run runs a DOS program (.exe or .com) in the Unicorn CPU emulator,
its port accesses and CRT BIOS calls made on the simulated board, with
the few MS-DOS services a viewer asks for; it reads files only within
the folders given to it as drives.")
set(CPACK_DEBIAN_KELVO_DOS_DESCRIPTION "BMP viewer for the Lumarca display board, for MS-DOS
kelvo.exe is kelvo built for MS-DOS on the NEC PC-9801, for the real
board, or for the simulated one under lumarca run.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# A program built with the library needs at least the version it was
# built with (the symbols file says which version each call came in).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The viewer, the board's utility, the library, what building with the
# library takes, and where built, each of the utility's verbs that needs
# a library of its own (view, show, run) and the viewer for DOS.
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL kelvo debian_kelvo lumarca debian_lumarca library debian_liblumarca0 development
                         debian_liblumarca_dev)
set(package_groups kelvo:kelvo debian_kelvo:kelvo lumarca:lumarca debian_lumarca:lumarca library:liblumarca0
                   debian_liblumarca0:liblumarca0 development:liblumarca_dev debian_liblumarca_dev:liblumarca_dev)
foreach(package IN LISTS packages_built)
  # lumarca-view holds the component view, kelvo-dos the component dos.
  string(REGEX REPLACE "^(lumarca|kelvo)-" "" component ${package})
  string(REPLACE "-" "_" group ${package})
  list(APPEND CPACK_COMPONENTS_ALL ${component} debian_${group})
  list(APPEND package_groups ${component}:${group} debian_${group}:${group})
  string(TOUPPER ${group} group_upper)
  set(CPACK_DEBIAN_${group_upper}_PACKAGE_NAME ${package})
endforeach()
# Each verb's program goes with the lumarca it is run by; lumarca suggests
# them, as its status and snapshot need none of their libraries.
set(lumarca_suggests "")
foreach(program IN LISTS lumarca_verb_programs)
  string(TOUPPER ${program} program_upper)
  string(REPLACE "-" "_" program_upper ${program_upper})
  set(CPACK_DEBIAN_${program_upper}_PACKAGE_DEPENDS "lumarca (= ${KELVO_PACKAGE_VERSION})")
  set(CPACK_DEBIAN_${program_upper}_PACKAGE_SECTION "graphics\nMulti-Arch: foreign")
  list(APPEND lumarca_suggests ${program})
endforeach()
list(JOIN lumarca_suggests ", " lumarca_suggests)
if(lumarca_suggests)
  set(CPACK_DEBIAN_LUMARCA_PACKAGE_SUGGESTS "${lumarca_suggests}")
endif()
# kelvo.exe, the same on every machine, is what lumarca run is mostly for.
if(KELVO_DOS)
  set(CPACK_DEBIAN_KELVO_DOS_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_KELVO_DOS_PACKAGE_SECTION "otherosfs\nMulti-Arch: foreign")
  if(LUMARCA_RUN_BUILT)
    set(CPACK_DEBIAN_LUMARCA_RUN_PACKAGE_SUGGESTS kelvo-dos)
  endif()
endif()
# CPack writes no Built-Using or Multi-Arch field, and writes a field's
# value as it is given: these ride on the line of the section.
set(CPACK_DEBIAN_KELVO_PACKAGE_NAME kelvo)
# The programs serve a machine of any architecture that runs them:
# Multi-Arch: foreign, as the verbs' programs and kelvo-dos above.
set(CPACK_DEBIAN_KELVO_PACKAGE_SECTION "graphics\nMulti-Arch: foreign")
if(built_using)
  string(APPEND CPACK_DEBIAN_KELVO_PACKAGE_SECTION "\nBuilt-Using: ${built_using}")
endif()
# lumarca shows what kelvo draws; kelvo runs without it.
set(CPACK_DEBIAN_KELVO_PACKAGE_RECOMMENDS "lumarca (= ${KELVO_PACKAGE_VERSION})")
set(CPACK_DEBIAN_LUMARCA_PACKAGE_NAME lumarca)
set(CPACK_DEBIAN_LUMARCA_PACKAGE_SECTION "graphics\nMulti-Arch: foreign")
set(CPACK_DEBIAN_LIBLUMARCA0_PACKAGE_NAME liblumarca0)
set(CPACK_DEBIAN_LIBLUMARCA0_PACKAGE_SECTION "libs\nMulti-Arch: same")
set(CPACK_DEBIAN_LIBLUMARCA0_DESCRIPTION "simulated Lumarca display board, as a library
liblumarca lets any program drive the simulated Lumarca board through its
I/O ports and CRT BIOS calls, on the same state file that kelvo draws on
and lumarca shows, snapshots and traces.")
# The symbols each version of the library gives, and the loader's cache
# brought up to date by a trigger, where CPack would write scripts.
configure_file(packaging/liblumarca0.symbols ${CMAKE_CURRENT_BINARY_DIR}/debian/liblumarca0/symbols COPYONLY)
configure_file(packaging/liblumarca0.triggers ${CMAKE_CURRENT_BINARY_DIR}/debian/liblumarca0/triggers COPYONLY)
set(CPACK_DEBIAN_LIBLUMARCA0_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/liblumarca0/symbols
                                                   ${CMAKE_CURRENT_BINARY_DIR}/debian/liblumarca0/triggers)
set(CPACK_DEBIAN_LIBLUMARCA_DEV_PACKAGE_NAME liblumarca-dev)
set(CPACK_DEBIAN_LIBLUMARCA_DEV_PACKAGE_SECTION "libdevel\nMulti-Arch: same")
set(CPACK_DEBIAN_LIBLUMARCA_DEV_PACKAGE_DEPENDS "liblumarca0 (= ${LUMARCA_LIBRARY_VERSION})")
set(CPACK_DEBIAN_LIBLUMARCA_DEV_DESCRIPTION "simulated Lumarca display board, as a library (development files)
The C header, the pkg-config file, the manual page lumarca(3) and a worked
example for building programs that drive the simulated Lumarca board
through liblumarca.")
include(CPack)
foreach(component_and_group IN LISTS package_groups)
  string(REPLACE ":" ";" component_and_group ${component_and_group})
  list(GET component_and_group 1 group)
  cpack_add_component_group(${group})
endforeach()
foreach(component_and_group IN LISTS package_groups)
  string(REPLACE ":" ";" component_and_group ${component_and_group})
  list(GET component_and_group 0 component)
  list(GET component_and_group 1 group)
  cpack_add_component(${component} GROUP ${group})
endforeach()
