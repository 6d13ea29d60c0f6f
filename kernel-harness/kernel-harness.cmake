# A kernel of our own in which the USB bulk driver's objects run inside a Windows test program
# (wdm.h is a mingw-w64 header): I/O manager, Plug and Play manager, pool, events, spin locks,
# the USB bus driver's helpers and a simulated bus over the sensor model.
if(ZQ_WINDOWS)
  add_library(zq_kernel_harness STATIC
    ${CMAKE_CURRENT_LIST_DIR}/kh_platform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kh_core.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kh_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kh_usbd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kh_bus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kh_pnp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kh_power.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kh_imports.cpp)
  target_include_directories(zq_kernel_harness PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(zq_kernel_harness PUBLIC zq_sim_sensor zq_driver_interface)
  target_compile_options(zq_kernel_harness PRIVATE -Wall -Wextra)
endif()
