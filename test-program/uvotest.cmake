# The test and service program uvotest.exe: portable logic (both trees) with its tests,
# the Windows program, its fake service and link probe for the Wine tests.
set(_uvo ${CMAKE_CURRENT_LIST_DIR})

zq_portable_library(zq_uvotest_logic SOURCES
  ${_uvo}/grab_image.cpp
  ${_uvo}/grab_view.cpp
  ${_uvo}/cycle_log.cpp
  ${_uvo}/status_test.cpp
  ${_uvo}/image_file_names.cpp
  ${_uvo}/sensor_link_fields.cpp
  LIBS zq_image_formats zq_command_channel)

zq_native_test(uvotest_logic_test SOURCES
  ${_uvo}/grab_image_test.cpp
  ${_uvo}/grab_view_test.cpp
  ${_uvo}/uvotest_logic_test.cpp
  LIBS zq_uvotest_logic)

zq_benchmark(uvotest_fetch_benchmark OPTIMIZED SOURCES
  ${_uvo}/fetch_benchmark.cpp
  ${_uvo}/grab_image.cpp
  ${_uvo}/grab_view.cpp
  ${CMAKE_SOURCE_DIR}/common/image-formats/image_formats.cpp
  ${CMAKE_SOURCE_DIR}/common/image-formats/image_dib.cpp)

if(ZQ_WINDOWS)
  add_library(zq_sensor_link STATIC ${_uvo}/sensor_link.cpp)
  target_include_directories(zq_sensor_link PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(zq_sensor_link PUBLIC zq_uvotest_logic zq_tray_ids user32)
endif()

zq_windows_program(uvotest
  SOURCES
    ${_uvo}/uvotest_app.cpp
    ${_uvo}/main_dialog.cpp
    ${_uvo}/automation_proxy.cpp
    ${_uvo}/status_test_dialog.cpp
    ${_uvo}/image_grab_dialog.cpp
    ${_uvo}/uvotest.rc
  LIBS zq_sensor_link zq_dialog_app zq_com zq_settings_store zq_uvotest_logic
  DIST_NAME uvotest.exe)

zq_windows_program(uvotest_fake_service
  SOURCES ${_uvo}/tests/fake_service.cpp
  LIBS zq_tray_ids zq_command_channel user32
  TEST_BIN_NAME uvotest-fake-service.exe)
zq_windows_program(uvotest_link_probe CONSOLE
  SOURCES ${_uvo}/tests/link_probe.cpp
  LIBS zq_sensor_link
  TEST_BIN_NAME uvotest-link-probe.exe)

zq_windows_program(uvotest_hold_client CONSOLE
  SOURCES ${_uvo}/tests/hold_client.cpp
  LIBS ole32 oleaut32 uuid
  TEST_BIN_NAME uvotest-hold-client.exe)

zq_wine_test(uvotest_link SCRIPT tests/uvotest_link_test.py TIMEOUT 300)
zq_wine_test(uvotest_service SCRIPT tests/uvotest_service_test.py TIMEOUT 600)
zq_wine_test(uvotest_automation SCRIPT tests/uvotest_automation_test.py TIMEOUT 300)
