# GetImage, the image hand-out of the automation class, and the reading of one image file
# into a bitmap (with a probe that runs it under Wine).
zq_service_objects(zq_image_delivery SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/image_delivery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_delivery_file.cpp
  LIBS oleaut32)
zq_windows_program(image_delivery_probe CONSOLE DIST_NAME image-delivery-probe.exe SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/image_delivery_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_delivery_file.cpp
  LIBS zq_image_formats oleaut32)
zq_wine_test(image_delivery_files SCRIPT image_delivery_test.py TIMEOUT 120)
