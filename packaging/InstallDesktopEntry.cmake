# Run at install time, when CMAKE_INSTALL_PREFIX is where the files go (/usr in the .deb), so the
# entry names the installed `vocalith` by its absolute path and never whatever PATH finds first.
# In: TEMPLATE, STAGED (a file to write it to first), DESTINATION (relative to the prefix), BINDIR.
set(program "${CMAKE_INSTALL_PREFIX}/${BINDIR}/vocalith")
# TryExec is a plain string: only the string escape, a backslash doubled.
string(REPLACE "\\" "\\\\" VOCALITH_PROGRAM "${program}")
# Exec follows freedesktop.org's desktop-entry quoting: an argument with a reserved character
# goes in double quotes, inside which \ " ` $ take a backslash, % is written %%, and then the
# string escape doubles every backslash.
set(exec "${program}")
if(exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`%]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  string(REPLACE "%" "%%" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "\"${exec}\"")
endif()
set(VOCALITH_EXEC "${exec}")
configure_file("${TEMPLATE}" "${STAGED}" @ONLY)
file(INSTALL "${STAGED}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${DESTINATION}")
