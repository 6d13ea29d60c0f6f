# Windows programs that drive the device access on each backend, for the Wine tests.
if(ZQ_WINDOWS)
  zq_windows_program(device_probe CONSOLE
    SOURCES tests/device_probe.cpp $<TARGET_OBJECTS:zq_device_win32>
    LIBS zq_device_access setupapi DIST_NAME device-probe.exe)
  zq_windows_program(device_probe_sim CONSOLE
    SOURCES tests/device_probe.cpp $<TARGET_OBJECTS:zq_sim_sensor_objects>
    LIBS zq_device_access DIST_NAME device-probe-sim.exe)
endif()
zq_wine_test(device_probe_wine SCRIPT tests/device_probe_test.py TIMEOUT 180)
zq_wine_test(zqstart_no_sensor_wine SCRIPT tests/zqstart_no_sensor_test.py TIMEOUT 240)
zq_wine_test(zqstart_sim_sensor_wine SCRIPT tests/zqstart_sim_sensor_test.py TIMEOUT 300)
