# kelvo.exe: the viewer for MS-DOS, a small-model MZ program (dos/kelvo.ld)
# built by GCC for 16-bit real mode from the same four subsystems, over the
# DOS platform in dos/. Built where g++ -m16 works (Debian's g++-multilib);
# the flags of the Linux build (sanitizers, hardening) are no part of it.
# Optimised for size and at link time across the subsystems and the
# platform: a pixel's placement and its five port accesses then come
# inline in the row's loop, where separately compiled they were about
# eleven calls, every argument pushed as 32 bits (speed_dos_* hold it).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(dos_compiler ${CMAKE_CXX_COMPILER})
else()
  find_program(dos_compiler NAMES g++)
endif()
set(KELVO_DOS OFF)
if(dos_compiler)
  execute_process(COMMAND ${dos_compiler} -std=c++20 -m16 -E -x c++ -
                  INPUT_FILE ${CMAKE_CURRENT_LIST_DIR}/dos.hpp OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE dos_probe
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  if(dos_probe EQUAL 0)
    set(KELVO_DOS ON)
  endif()
endif()
if(NOT KELVO_DOS)
  message(STATUS "kelvo.exe is not built: g++ -m16 does not work here (scripts/deps installs g++-multilib)")
  return()
endif()

# No header but the compiler's own: the program carries no C library.
execute_process(COMMAND ${dos_compiler} -print-file-name=include OUTPUT_VARIABLE dos_own_headers
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(dos_flags -std=c++20 -m16 -march=i386 -Os -ffreestanding -nostdinc -isystem ${dos_own_headers} -fno-exceptions -fno-rtti -fno-pic
    -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-stack-protector -ffunction-sections -Wall -Wextra
    -DNDEBUG -DKELVO_ONE_PORT_SINK "-DKELVO_VERSION=\"${PROJECT_VERSION}\"" -I${CMAKE_SOURCE_DIR})
if(KELVO_WARNINGS_AS_ERRORS)
  list(APPEND dos_flags -Werror)
endif()
# The viewer's sources as the Linux build's targets hold them, over the
# DOS platform.
get_target_property(dos_viewer_sources kelvo_core SOURCES)
get_target_property(dos_end_sources kelvo_exit SOURCES)
set(dos_sources ${dos_viewer_sources} ${dos_end_sources} dos/main.cpp dos/system.cpp dos/ports.cpp dos/runtime.cpp)
set(dos_objects ${CMAKE_BINARY_DIR}/dos/start.o)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/dos/start.o
                   COMMAND ${dos_compiler} -m16 -c ${CMAKE_SOURCE_DIR}/dos/start.S -o ${CMAKE_BINARY_DIR}/dos/start.o
                   DEPENDS ${CMAKE_SOURCE_DIR}/dos/start.S VERBATIM)
foreach(source ${dos_sources})
  string(REPLACE "/" "_" object ${source})
  set(object ${CMAKE_BINARY_DIR}/dos/${object}.o)
  set(extra)
  if(source STREQUAL "dos/runtime.cpp")
    # Its loops are the library calls themselves.
    set(extra -fno-builtin -fno-tree-loop-distribute-patterns)
  else()
    set(extra -flto)
  endif()
  add_custom_command(OUTPUT ${object}
                     COMMAND ${dos_compiler} ${dos_flags} ${extra} -MD -MF ${object}.d -c ${CMAKE_SOURCE_DIR}/${source}
                             -o ${object}
                     DEPENDS ${CMAKE_SOURCE_DIR}/${source} DEPFILE ${object}.d VERBATIM)
  list(APPEND dos_objects ${object})
endforeach()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/dos/kelvo.exe
                   COMMAND ${dos_compiler} ${dos_flags} -flto -nostdlib -static -Wl,--no-check-sections -Wl,--gc-sections
                           -Wl,-T,${CMAKE_SOURCE_DIR}/dos/kelvo.ld -Wl,-Map,${CMAKE_BINARY_DIR}/dos/kelvo.map
                           -o ${CMAKE_BINARY_DIR}/dos/kelvo.exe ${dos_objects}
                   DEPENDS ${dos_objects} ${CMAKE_SOURCE_DIR}/dos/kelvo.ld VERBATIM)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/dos)
add_custom_target(kelvo_dos ALL DEPENDS ${CMAKE_BINARY_DIR}/dos/kelvo.exe)
install(FILES ${CMAKE_BINARY_DIR}/dos/kelvo.exe DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvo/dos COMPONENT dos)
