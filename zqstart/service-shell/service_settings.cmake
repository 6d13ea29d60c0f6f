# The service's settings variables and their lifetime (Initvar, SaveSettings, Savevar).
zq_service_objects(zq_service_settings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_settings.cpp
  LIBS zq_settings_store zq_tray_ids)
