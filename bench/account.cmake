vocalith_benchmark(account_session_restore_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/account/SessionRestoreBench.cpp
                   LIBS vocalith_account vocalith_speech)
target_compile_definitions(account_session_restore_bench PRIVATE VOCALITH_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
