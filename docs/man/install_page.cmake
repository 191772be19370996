# Installs one manual page, compressed as Debian keeps its pages (gzip -n
# leaves out the time, so that builds are alike), naming the folders of
# the prefix it is installed to, which is known only now: a page installed
# to ~/.local names the samples in ~/.local/share. Given page (its source,
# configured with @KELVO_VERSION@ and @KELVO_DATADIR@), the version, the
# prefix's data and manual folders relative to it, and gzip.
set(data_folder "${CMAKE_INSTALL_PREFIX}/${datadir}")
# A hyphen in a page is a minus sign unless escaped.
string(REPLACE "-" "\\-" KELVO_DATADIR "${data_folder}")
set(KELVO_VERSION "${version}")
get_filename_component(name "${page}" NAME)
string(REGEX MATCH "[0-9]$" section "${name}")
# Made in a folder of this install's own: installs to other prefixes from
# the same build may run at once.
string(SHA1 install_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(configured "${binary_dir}/man/installed/${install_key}/${name}")
configure_file("${page}" "${configured}" @ONLY)
execute_process(COMMAND "${gzip}" -9n -c "${configured}" OUTPUT_FILE "${configured}.gz" RESULT_VARIABLE compressed)
if(NOT compressed EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${configured}")
endif()
file(INSTALL "${configured}.gz" DESTINATION "${CMAKE_INSTALL_PREFIX}/${mandir}/man${section}" TYPE FILE)
file(REMOVE_RECURSE "${binary_dir}/man/installed/${install_key}")
