# Desktop: typing against xdotool, and the key monitor's idle cost. Both need the test
# fixture (Xvfb, buses) and the text-field peer, which come with the tests.
if(TARGET vocalith_x11_environment)
  vocalith_benchmark(desktop_typing_bench
    SOURCES desktop/TypingBench.cpp ${PROJECT_SOURCE_DIR}/tests/desktop/TextFieldPeer.cpp
    LIBS vocalith_desktop vocalith_x11_environment)
  target_include_directories(desktop_typing_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/desktop)
  target_compile_definitions(desktop_typing_bench PRIVATE VOCALITH_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

  vocalith_benchmark(desktop_wayland_typing_bench
    SOURCES desktop/WaylandTypingBench.cpp ${PROJECT_SOURCE_DIR}/tests/desktop/TextFieldPeer.cpp
    LIBS vocalith_desktop vocalith_x11_environment)
  target_include_directories(desktop_wayland_typing_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/desktop)

  # GNOME: a headless mutter and the RemoteDesktop portal (or X11 for the comparison).
  vocalith_benchmark(desktop_gnome_typing_bench
    SOURCES desktop/GnomeTypingBench.cpp ${PROJECT_SOURCE_DIR}/tests/desktop/TextFieldPeer.cpp
    LIBS vocalith_desktop vocalith_x11_environment)
  target_include_directories(desktop_gnome_typing_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/desktop)

  vocalith_benchmark(desktop_key_monitor_idle
    SOURCES desktop/KeyMonitorIdle.cpp
    LIBS vocalith_desktop)
endif()
