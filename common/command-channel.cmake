# Command channel layout and field checks (command-channel/): portable, both trees.
zq_portable_library(zq_command_channel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command-channel/command_block_fields.cpp)

zq_native_test(command_channel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command-channel/command_block_fields_test.cpp
  LIBS zq_command_channel)
