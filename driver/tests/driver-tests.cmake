# The driver's scenarios in the kernel harness (a Windows console program run under Wine),
# the import allow-list of the built .sys, and Wine's load of it as a kernel service.
zq_windows_program(zqusbdrv_scenarios CONSOLE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scenario_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pnp_scenarios.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pipe_scenarios.cpp
          ${CMAKE_CURRENT_LIST_DIR}/control_scenarios.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pool_scenarios.cpp
          ${CMAKE_CURRENT_LIST_DIR}/power_scenarios.cpp
          ${CMAKE_SOURCE_DIR}/kernel-harness/tests/harness_checks.cpp
          $<TARGET_OBJECTS:zqusbdrv_objects>
  LIBS zq_kernel_harness
  TEST_BIN_NAME zqusbdrv-scenarios.exe)
zq_windows_program(zqusbdrv_service_loader CONSOLE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_loader.cpp
  LIBS advapi32
  TEST_BIN_NAME service-loader.exe)

# Group "checks" shows that the harness's own checks catch what they are for.
foreach(group pnp pipes control pool power checks)
  zq_wine_test(driver_scenarios_${group} SCRIPT driver_scenarios_test.py)
endforeach()
zq_wine_test(driver_service_load SCRIPT driver_service_load_test.py)

zq_native_test(config_descriptor_check_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_descriptor_check_test.cpp
  LIBS zq_config_descriptor_check)

if(NOT ZQ_WINDOWS)
  add_test(NAME driver_imports_win2000
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_imports.py ${CMAKE_CURRENT_LIST_DIR}/win2000_imports.txt
            ${ZQ_DIST_DIR}/zqusbdrv.sys)
  set_tests_properties(driver_imports_win2000 PROPERTIES LABELS native)
endif()
