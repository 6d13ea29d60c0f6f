# Correction and dose of a transferred image (portable).
zq_portable_library(zq_image_correction SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/image_correction.cpp
  LIBS zq_image_formats)
zq_native_test(image_correction_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/image_correction_test.cpp
  LIBS zq_image_correction zq_image_formats)
