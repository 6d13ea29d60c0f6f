# Device access and the sensor protocol: portable logic above the platform seam, built in both
# trees. The service links the same sources as object libraries; the Win32 backend is the only
# code that calls the platform.
set(ZQ_DEVICE_ACCESS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/device_platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware_download.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_census.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_node_restart.cpp
  ${CMAKE_SOURCE_DIR}/zqstart/acquisition-engine/sensor_state.cpp
  ${CMAKE_SOURCE_DIR}/zqstart/acquisition-engine/sensor_protocol.cpp)
zq_portable_library(zq_device_access SOURCES ${ZQ_DEVICE_ACCESS_SOURCES} LIBS zq_driver_interface)
zq_service_objects(zq_device_access_objects SOURCES ${ZQ_DEVICE_ACCESS_SOURCES} LIBS zq_driver_interface)
zq_service_objects(zq_device_service_binding SOURCES device_service_binding.cpp
  ${CMAKE_SOURCE_DIR}/zqstart/acquisition-engine/sensor_protocol_service.cpp)
zq_service_objects(zq_device_win32 REAL_ONLY SOURCES win32_device_platform.cpp LIBS setupapi)
if(NOT ZQ_WINDOWS)
  zq_portable_library(zq_device_test_support
    SOURCES device_test_support.cpp LIBS zq_device_access zq_sim_sensor GTest::gtest)
endif()
zq_native_test(device_access_test
  SOURCES device_formats_test.cpp device_transport_test.cpp firmware_download_test.cpp scripted_platform_test.cpp
          ${CMAKE_SOURCE_DIR}/zqstart/acquisition-engine/sensor_protocol_test.cpp
  LIBS zq_device_test_support THREADS)
