# Minimal stand-ins of the status poll and the bring-up behind Enable, until the engine's
# own modules replace this file.
zq_service_objects(zq_engine_standin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/status_poll.cpp
          ${CMAKE_SOURCE_DIR}/zqstart/service-shell/sensor_bringup.cpp)
