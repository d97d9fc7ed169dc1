# Run by `cmake --install`: installs the desktop entry with its Exec naming the installed
# program by its full path, so that it starts from any prefix without PATH, then registers the
# entry and the icons with the desktop's caches when their tools are present. A staged install
# (DESTDIR) leaves the caches to the package manager's triggers.
#   QUILLPOST_DESKTOP_ENTRY   the entry's source
#   QUILLPOST_PROGRAM         the program's path under the prefix (bin/quillpost)
#   QUILLPOST_STAGING         a folder of the build tree where the entry is written first

set(program "${CMAKE_INSTALL_PREFIX}/${QUILLPOST_PROGRAM}")
# The Exec quoting of desktop entries: inside double quotes, ", `, $ and \ take
# a backslash, and "%" is written "%%"; then the string escapes of the entry's values double
# every backslash.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")

# Only the program word of the source's Exec lines changes; their arguments stay. A plain
# replacement, as a regular expression's would undo the doubled backslashes.
file(READ "${QUILLPOST_DESKTOP_ENTRY}" source)
string(REPLACE "\nExec=quillpost " "\nExec=\"${quoted}\" " entry "${source}")
if(entry STREQUAL source)
  message(FATAL_ERROR "${QUILLPOST_DESKTOP_ENTRY} has no line \"Exec=quillpost ...\"")
endif()
get_filename_component(entry_name "${QUILLPOST_DESKTOP_ENTRY}" NAME)
set(staged "${QUILLPOST_STAGING}/${entry_name}")
file(WRITE "${staged}" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${staged}")

if("$ENV{DESTDIR}" STREQUAL "")
  find_program(update_desktop_database update-desktop-database)
  if(update_desktop_database)
    message(STATUS "Registering: ${CMAKE_INSTALL_PREFIX}/share/applications")
    execute_process(COMMAND "${update_desktop_database}" -q
                            "${CMAKE_INSTALL_PREFIX}/share/applications")
  endif()
  find_program(update_icon_cache gtk-update-icon-cache)
  if(update_icon_cache)
    message(STATUS "Registering: ${CMAKE_INSTALL_PREFIX}/share/icons/hicolor")
    execute_process(COMMAND "${update_icon_cache}" -q -t -f
                            "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor")
  endif()
endif()
