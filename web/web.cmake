# The page: kelvo built by emscripten from the same four subsystems, over
# the web platform in web/, into a folder of static files
# (build/web/: index.html, its script and style, kelvo.js and kelvo.wasm)
# that any web server serves. Built where em++ is found (Debian's
# emscripten; scripts/deps installs it); emscripten's optimiser needs
# node-acorn, which Debian's node finds in /usr/share/nodejs.
option(KELVO_WEB_PAGE "Build the web page where em++ is found" ON)
set(KELVO_WEB OFF)
if(NOT KELVO_WEB_PAGE)
  return()
endif()
find_program(EMXX NAMES em++)
if(NOT EMXX)
  message(STATUS "The web page is not built: em++ is not found (scripts/deps installs emscripten and node-acorn)")
  return()
endif()
set(KELVO_WEB ON)
set(web_directory ${CMAKE_BINARY_DIR}/web)
set(web_objects_directory ${CMAKE_BINARY_DIR}/web-objects)
set(web_env ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
set(web_flags -std=c++20 -O2 -DNDEBUG -Wall -Wextra "-DKELVO_VERSION=\"${PROJECT_VERSION}\"" -I${CMAKE_SOURCE_DIR})
if(KELVO_WARNINGS_AS_ERRORS)
  list(APPEND web_flags -Werror)
endif()
# The viewer's sources as the Linux build's targets hold them, over the
# simulated device and the web platform.
get_target_property(web_viewer_sources kelvo_core SOURCES)
get_target_property(web_end_sources kelvo_exit SOURCES)
set(web_sources ${web_viewer_sources} ${web_end_sources} sim/device.cpp trace/trace_format.cpp
  web/main.cpp web/platform.cpp web/system.cpp web/page.cpp)
set(web_objects)
foreach(source ${web_sources})
  string(REPLACE "/" "_" object ${source})
  set(object ${web_objects_directory}/${object}.o)
  add_custom_command(OUTPUT ${object}
                     COMMAND ${web_env} ${EMXX} ${web_flags} -MD -MF ${object}.d -c ${CMAKE_SOURCE_DIR}/${source} -o ${object}
                     DEPENDS ${CMAKE_SOURCE_DIR}/${source} DEPFILE ${object}.d VERBATIM)
  list(APPEND web_objects ${object})
endforeach()
# Asyncify lets the run pause for the page (web/page.cpp); every run is an
# instance of its own, made from the module compiled once.
set(web_link_flags -O2 -sMODULARIZE=1 -sEXPORT_NAME=createKelvo -sASYNCIFY=1 -sINVOKE_RUN=0 -sEXIT_RUNTIME=1
    -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432 -sENVIRONMENT=web,node
    -sEXPORTED_FUNCTIONS=_main,_malloc,_free -sEXPORTED_RUNTIME_METHODS=callMain)
set(web_page_files index.html kelvo-page.js kelvo.css)
set(web_outputs ${web_directory}/kelvo.js ${web_directory}/kelvo.wasm)
add_custom_command(OUTPUT ${web_outputs}
                   COMMAND ${web_env} ${EMXX} ${web_link_flags} ${web_objects} -o ${web_directory}/kelvo.js
                   DEPENDS ${web_objects} VERBATIM)
foreach(file ${web_page_files})
  add_custom_command(OUTPUT ${web_directory}/${file}
                     COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/page/${file} ${web_directory}/${file}
                     DEPENDS ${CMAKE_SOURCE_DIR}/web/page/${file} VERBATIM)
  list(APPEND web_outputs ${web_directory}/${file})
endforeach()
file(MAKE_DIRECTORY ${web_directory} ${web_objects_directory})
add_custom_target(kelvo_web ALL DEPENDS ${web_outputs})
