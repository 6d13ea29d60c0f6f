# The driver's scenarios in the kernel harness (a Windows console program run under Wine),
# the import allow-list of the built .sys, and Wine's load of it as a kernel service.
zq_windows_program(zqusbdrv_scenarios CONSOLE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scenario_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pnp_scenarios.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pipe_scenarios.cpp
          ${CMAKE_CURRENT_LIST_DIR}/control_scenarios.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pool_scenarios.cpp
          $<TARGET_OBJECTS:zqusbdrv_objects>
  LIBS zq_kernel_harness
  TEST_BIN_NAME zqusbdrv-scenarios.exe)
