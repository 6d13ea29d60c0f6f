# Control codes and records shared by the sensor service and the USB bulk driver (header only).
add_library(zq_driver_interface INTERFACE)
target_include_directories(zq_driver_interface INTERFACE ${CMAKE_SOURCE_DIR})
