# The fronts: `vocalith` itself links nothing of Qt (a key binding's `vocalith press` must be
# done in milliseconds), and `vocalith-cli` starts without the libraries only the desktop
# program needs (FFmpeg alone costs some 60 ms of loading). On their own, without
# vocalith-desktop beside them, they must say so for the commands they hand over rather than
# fail silently, and `vocalith` still answers the push-to-talk edges itself. The desktop program
# itself never maps FFmpeg's codecs either (about 18 MB resident with the libraries they link):
# vocalith-audio-codec encodes and decodes for it.
#   cmake -DFRONT=path/to/vocalith -DCLI=path/to/vocalith-cli -DDESKTOP=path/to/vocalith-desktop
#         -DWORK=scratch-folder -P CheckFront.cmake
function(check_not_loaded program)
  execute_process(COMMAND readelf -d "${program}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${program}")
  endif()
  foreach(library IN LISTS ARGN)
    if(dynamic MATCHES "NEEDED[^\n]*\\[${library}[.]")
      message(FATAL_ERROR "${program} loads ${library} at start")
    endif()
  endforeach()
endfunction()

set(desktop_only libavformat libavcodec libavutil libswresample libpulse libX11 libXtst libXi libatspi libevdev
                 libcanberra libQt6Gui libQt6Widgets libQt6Qml libQt6Quick libQt6WebSockets)
check_not_loaded("${CLI}" ${desktop_only})
check_not_loaded("${FRONT}" ${desktop_only} libQt6Core libQt6DBus libQt6Network)
check_not_loaded("${DESKTOP}" libavcodec libavformat)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${FRONT}" "${CLI}" DESTINATION "${WORK}")
execute_process(COMMAND "${WORK}/vocalith" record --seconds 1 RESULT_VARIABLE status ERROR_VARIABLE error)
file(REMOVE "${WORK}/vocalith-cli")
execute_process(COMMAND "${WORK}/vocalith" transcribe RESULT_VARIABLE cliStatus ERROR_VARIABLE cliError)
# A key binding's `vocalith press` is answered by the front itself, never by another program.
execute_process(COMMAND ${CMAKE_COMMAND} -E env DBUS_SESSION_BUS_ADDRESS=unix:path=${WORK}/no-bus
                        "${WORK}/vocalith" press
                RESULT_VARIABLE pressStatus ERROR_VARIABLE pressError)
file(REMOVE_RECURSE "${WORK}")
if(NOT status EQUAL 127 OR NOT error MATCHES "vocalith-desktop is missing")
  message(FATAL_ERROR "without vocalith-desktop: status ${status}, error '${error}'")
endif()
if(NOT cliStatus EQUAL 127 OR NOT cliError MATCHES "vocalith-cli is missing")
  message(FATAL_ERROR "without vocalith-cli: status ${cliStatus}, error '${cliError}'")
endif()
if(NOT pressStatus EQUAL 1 OR NOT pressError MATCHES "^vocalith: cannot reach the session bus: [^\n]*\n$")
  message(FATAL_ERROR "press without a session bus: status ${pressStatus}, error '${pressError}'")
endif()
