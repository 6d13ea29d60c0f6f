# Image file naming: the choice over one listing of the folder (portable), then
# MakeImagePath over the real folder FinalLocation (Windows).
zq_portable_library(zq_image_naming SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_naming.cpp)
zq_native_test(image_naming_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_naming_test.cpp LIBS zq_image_naming)

zq_service_objects(zq_image_folder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_naming_folder.cpp
  LIBS zq_image_naming)
