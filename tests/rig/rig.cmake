# The Windows side of the rig: the probe every Wine test uses, and the small window
# program that the rig's own test drives.
zq_windows_program(winprobe CONSOLE SOURCES winprobe.cpp DIST_NAME winprobe.exe)
zq_windows_program(rig_testwin SOURCES testwin.cpp DIST_NAME rig-testwin.exe)

# One template prefix per test run; each Wine test copies it (see winerig.py).
if(NOT ZQ_WINDOWS)
  add_test(NAME wine_rig_prefix
    COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/winerig.py make-template)
  set_tests_properties(wine_rig_prefix PROPERTIES
    LABELS wine TIMEOUT 180 FIXTURES_SETUP wine_prefix
    ENVIRONMENT "ZQ_RIG_DIR=${CMAKE_BINARY_DIR}/wine-rig")
endif()

zq_wine_test(wine_rig_smoke SCRIPT rig_smoke_test.py TIMEOUT 120)
