# The application's footprint: resident memory after start, CPU and wake-ups while idle.
#   cmake --build build/default --target bench_app_footprint
add_custom_target(bench_app_footprint
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/idle_footprint.sh ${PROJECT_BINARY_DIR} 10
  DEPENDS vocalith
  USES_TERMINAL)

pkg_check_modules(BENCH_APP_X11 REQUIRED IMPORTED_TARGET x11 xtst)

# Key release to the last character typed, with the application's stage table, for the OpenAI
# and Deepgram paths, against a pipeline of standard tools.
add_executable(bench_app_release_to_typed app/ReleaseToTypedBench.cpp
               ${PROJECT_SOURCE_DIR}/tests/desktop/TextFieldPeer.cpp)
target_include_directories(bench_app_release_to_typed PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
                                                              ${PROJECT_SOURCE_DIR}/tests/desktop)
target_link_libraries(bench_app_release_to_typed PRIVATE vocalith_x11_environment vocalith_core
                                                         PkgConfig::BENCH_APP_X11 Qt6::Core)
target_compile_definitions(bench_app_release_to_typed PRIVATE VOCALITH_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                              VOCALITH_BINARY_DIR="${PROJECT_BINARY_DIR}")
vocalith_warnings(bench_app_release_to_typed)
add_dependencies(bench_app_release_to_typed vocalith desktop_qt_text_field_peer)

# `vocalith press` from a compositor key binding to the recording running, under sway.
add_executable(bench_app_press_to_recording app/PressToRecordingBench.cpp
               ${PROJECT_SOURCE_DIR}/tests/support/PulseAudioEnvironment.cpp)
target_include_directories(bench_app_press_to_recording PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(bench_app_press_to_recording PRIVATE vocalith_x11_environment Qt6::Core)
target_compile_definitions(bench_app_press_to_recording PRIVATE VOCALITH_BINARY_DIR="${PROJECT_BINARY_DIR}")
vocalith_warnings(bench_app_press_to_recording)
add_dependencies(bench_app_press_to_recording vocalith)
