# GetImage, the image hand-out of the automation class.
zq_service_objects(zq_image_delivery SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_delivery.cpp)
