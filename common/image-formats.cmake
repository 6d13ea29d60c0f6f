# The image file formats (RAW1, fixed TIFF) and the reading of such a file into a bitmap.
zq_portable_library(zq_image_formats SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/image-formats/image_formats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image-formats/image_dib.cpp)
zq_native_test(image_formats_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/image-formats/image_formats_test.cpp
  LIBS zq_image_formats)
