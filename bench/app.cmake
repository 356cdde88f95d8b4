# The application's footprint: resident memory after start, CPU and wake-ups while idle.
#   cmake --build build/default --target bench_app_footprint
add_custom_target(bench_app_footprint
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/idle_footprint.sh ${PROJECT_BINARY_DIR} 10
  DEPENDS vocalith
  USES_TERMINAL)
