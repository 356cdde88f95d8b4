# Audio capture: encoding speed, and stop latency and CPU use of real recordings against a
# private PulseAudio server (the tests' fixture).
vocalith_benchmark(audio_benchmark
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio/AudioBenchmark.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/PulseAudioEnvironment.cpp
  LIBS vocalith_audio Qt6::Core)
target_include_directories(audio_benchmark PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
