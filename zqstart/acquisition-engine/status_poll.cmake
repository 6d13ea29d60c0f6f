# The engine's decisions: status poll, bring-up and shut-down behind Enable, watchdog. They
# reach the sensor and the service through EnginePort, so they also run in virtual time.
zq_portable_library(zq_engine_core SOURCES
  status_poll.cpp
  watchdog.cpp
  ../service-shell/sensor_bringup.cpp)
zq_native_test(engine_core_test SOURCES status_poll_test.cpp LIBS zq_engine_core)
