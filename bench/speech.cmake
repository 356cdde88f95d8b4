# Speech services: multipart body building, chunk-to-socket latency.
vocalith_benchmark(speech_multipart_bench SOURCES speech/MultipartBench.cpp LIBS vocalith_speech)
vocalith_benchmark(speech_chunk_latency_bench SOURCES speech/ChunkLatencyBench.cpp LIBS vocalith_speech)
