# The service side of the command channel. The rules over the shared block are portable
# (command_channel.cpp, tested natively); command_channel_automation.cpp binds them to the
# service's own automation object.
zq_portable_library(zq_command_channel_rules
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_channel.cpp
  LIBS zq_command_channel)

zq_native_test(command_channel_rules_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_channel_test.cpp
  LIBS zq_command_channel_rules)

zq_service_objects(zq_command_channel_service
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_channel_automation.cpp
  LIBS zq_command_channel_rules)

# The test program's side of the channel, played by a program of its own in the Wine tests.
zq_windows_program(command_channel_client CONSOLE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_channel_client.cpp
  DIST_NAME command-channel-client.exe)

zq_wine_test(command_channel_wine SCRIPT command_channel_test.py TIMEOUT 300)
