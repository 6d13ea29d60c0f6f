# Tray window, notification-area icon and tray menu of the service.
zq_service_objects(zq_tray_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_window.cpp
  LIBS zq_tray_ids zq_command_channel shell32)
