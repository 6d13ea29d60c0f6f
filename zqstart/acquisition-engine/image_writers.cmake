# Image, histogram and diagnostic file writers (portable).
zq_portable_library(zq_image_writers SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/image_writers.cpp
  LIBS zq_image_correction zq_image_formats)
zq_native_test(image_writers_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/image_writers_test.cpp
  LIBS zq_image_writers)
zq_benchmark(image_pipeline_benchmark OPTIMIZED SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/image_pipeline_benchmark.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_correction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_writers.cpp
  ${CMAKE_SOURCE_DIR}/common/image-formats/image_formats.cpp)
