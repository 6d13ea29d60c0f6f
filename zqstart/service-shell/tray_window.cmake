# Tray window, notification-area icon and tray menu of the service. The icons are drawn
# at build time by tray_icons.py, which also writes the resource script naming them.
set(_zq_tray_icon_dir ${CMAKE_CURRENT_BINARY_DIR}/tray-icons)
set(_zq_tray_icon_ids 225 226 227 228 229 230 232 233 235)
list(TRANSFORM _zq_tray_icon_ids PREPEND ${_zq_tray_icon_dir}/icon OUTPUT_VARIABLE _zq_tray_icons)
list(TRANSFORM _zq_tray_icons APPEND .ico)
if(ZQ_WINDOWS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(
    OUTPUT ${_zq_tray_icon_dir}/tray_icons.rc ${_zq_tray_icons}
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/tray_icons.py ${_zq_tray_icon_dir}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tray_icons.py
    COMMENT "Drawing the tray icons")
  set_source_files_properties(${_zq_tray_icon_dir}/tray_icons.rc PROPERTIES
    GENERATED TRUE OBJECT_DEPENDS "${_zq_tray_icons}")
endif()

zq_service_objects(zq_tray_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_window.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tray_menu.rc
          ${_zq_tray_icon_dir}/tray_icons.rc
  LIBS zq_tray_ids zq_command_channel shell32)

# Stands in for the test program and the stop utility in the Wine tests of the tray menu.
zq_windows_program(tray_standin SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_standin.cpp
  DIST_NAME tray-standin.exe)
zq_windows_program(tray_probe CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_probe.cpp
  LIBS zq_tray_ids DIST_NAME tray-probe.exe)

zq_wine_test(tray_window_wine SCRIPT tray_window_test.py TIMEOUT 300)
