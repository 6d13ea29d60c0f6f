# The image transfer: portable passes and steps (with the correction, the writers and the
# file formats), and the Windows frame with its progress dialog.
set(ZQ_IMAGE_ROAD_SOURCES
  ${CMAKE_SOURCE_DIR}/common/image-formats/image_formats.cpp
  ${CMAKE_SOURCE_DIR}/common/image-formats/image_dib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_correction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_writers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_transfer_core.cpp)
zq_portable_library(zq_image_transfer SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_transfer_core.cpp
  LIBS zq_image_writers)
zq_service_objects(zq_image_road_objects SOURCES ${ZQ_IMAGE_ROAD_SOURCES})
zq_native_test(image_transfer_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/image_transfer_core_test.cpp
  LIBS zq_image_transfer)
zq_service_objects(zq_image_transfer_objects SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/image_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_transfer.rc
  LIBS comctl32)
