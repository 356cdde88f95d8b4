# The lean `vocalith` front: it must start without the libraries only the desktop program needs
# (FFmpeg alone costs some 60 ms of loading), and on its own, without vocalith-desktop beside it,
# it must say so for the commands it hands over rather than fail silently, and still answer
# the push-to-talk edges itself.
#   cmake -DFRONT=path/to/vocalith -DWORK=scratch-folder -P CheckFront.cmake
execute_process(COMMAND readelf -d "${FRONT}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${FRONT}")
endif()
foreach(library libavformat libavcodec libavutil libswresample libpulse libX11 libXtst libXi libatspi libevdev
                libcanberra libQt6Gui libQt6Widgets libQt6Qml libQt6Quick libQt6WebSockets)
  if(dynamic MATCHES "NEEDED[^\n]*\\[${library}[.]")
    message(FATAL_ERROR "the front loads ${library} at start")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${FRONT}" DESTINATION "${WORK}")
execute_process(COMMAND "${WORK}/vocalith" record --seconds 1 RESULT_VARIABLE status ERROR_VARIABLE error)
# A key binding's `vocalith press` is answered by the front itself, never by vocalith-desktop.
execute_process(COMMAND ${CMAKE_COMMAND} -E env DBUS_SESSION_BUS_ADDRESS=unix:path=${WORK}/no-bus
                        "${WORK}/vocalith" press
                RESULT_VARIABLE pressStatus ERROR_VARIABLE pressError)
file(REMOVE_RECURSE "${WORK}")
if(NOT status EQUAL 127 OR NOT error MATCHES "vocalith-desktop is missing")
  message(FATAL_ERROR "without vocalith-desktop: status ${status}, error '${error}'")
endif()
if(NOT pressStatus EQUAL 1 OR NOT pressError MATCHES "^vocalith: cannot reach the session bus: [^\n]*\n$")
  message(FATAL_ERROR "press without a session bus: status ${pressStatus}, error '${pressError}'")
endif()
