# The automation client that the Wine tests and the demo run against the service.
zq_windows_program(automation_client CONSOLE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/automation_client.cpp
  LIBS zqstart_identifiers ole32 oleaut32 uuid
  DIST_NAME automation-client.exe)
