# Warnings are errors where we build and test (the presets turn this on); a plain build, such as a
# distribution's, is not stopped by a warning that a newer compiler or library adds.
option(VOCALITH_WERROR "Treat warnings in our own code as errors" OFF)

function(vocalith_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VOCALITH_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A subsystem library made of every source in its folder (subfolders included).
# Subfolders named in EXCLUDE are left out (they build as libraries of their own).
function(vocalith_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(dir IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  vocalith_warnings(${name})
endfunction()

# A GoogleTest binary registered with CTest under the given labels. It runs inside a
# QCoreApplication unless OWN_MAIN says the sources bring their own main().
function(vocalith_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  if(NOT ARG_OWN_MAIN)
    list(APPEND ARG_SOURCES "${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  vocalith_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # A build whose test preset leaves the heavy tests out (the sanitizer builds) does not build
  # the binaries only those tests run.
  if("heavy" IN_LIST ARG_LABELS AND NOT VOCALITH_BUILD_HEAVY_TESTS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  vocalith_test_properties(${name} TIMEOUT ${ARG_TIMEOUT} LABELS ${ARG_LABELS})
endfunction()

# The properties every registered test shares; for a second registration of a test binary.
function(vocalith_test_properties name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
    ENVIRONMENT "VOCALITH_SOURCE_DIR=${PROJECT_SOURCE_DIR};VOCALITH_BINARY_DIR=${PROJECT_BINARY_DIR};VOCALITH_LOG=stderr")
endfunction()
