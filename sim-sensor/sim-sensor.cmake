# The simulated sensor: the device seam answered with the driver's semantics, in front of a
# USB-level model of the sensor. Portable; the SIM_ONLY backend registers it in zqstart-sim.exe.
set(ZQ_SIM_SENSOR_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sim_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_sensor_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_device_platform.cpp)
zq_portable_library(zq_sim_sensor SOURCES ${ZQ_SIM_SENSOR_SOURCES} LIBS zq_driver_interface)
if(NOT ZQ_WINDOWS)
  find_package(Threads REQUIRED)
  target_link_libraries(zq_sim_sensor PUBLIC Threads::Threads)
endif()
zq_service_objects(zq_sim_sensor_objects SIM_ONLY
  SOURCES ${ZQ_SIM_SENSOR_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/sim_backend.cpp LIBS zq_driver_interface)
# A controller firmware file that the simulated sensor's loader takes (raw code for 0x0100):
# tests and the demo put it into FileConfigLocation for zqstart-sim.exe.
if(ZQ_WINDOWS)
  file(MAKE_DIRECTORY ${ZQ_DIST_OUT})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zqusbfw.bin ${ZQ_DIST_OUT}/zqusbfw.bin COPYONLY)
endif()
zq_native_test(sim_sensor_test SOURCES sim_sensor_test.cpp LIBS zq_device_test_support)
