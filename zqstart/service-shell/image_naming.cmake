# Image file naming over one listing of the image folder.
zq_portable_library(zq_image_naming SOURCES image_naming.cpp)
zq_native_test(image_naming_test SOURCES image_naming_test.cpp LIBS zq_image_naming)
