# The engine's decisions: status poll, bring-up and shut-down behind Enable, watchdog. They
# reach the sensor and the service through EnginePort, so they also run in virtual time.
zq_portable_library(zq_engine_core SOURCES
  status_poll.cpp
  watchdog.cpp
  ../service-shell/sensor_bringup.cpp)
zq_native_test(engine_core_test SOURCES status_poll_test.cpp LIBS zq_engine_core)
# In the service: the worker threads, the put of Enable and the port over the real modules.
zq_service_objects(zq_engine_objects SOURCES status_poll_win32.cpp LIBS zq_engine_core)
