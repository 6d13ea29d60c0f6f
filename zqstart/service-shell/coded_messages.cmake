# Coded messages: the pure rules (status code, text split, when a dialog is shown), then
# ShowMessage with its dialogs 222 and 223 (Windows).
zq_portable_library(zq_coded_messages SOURCES ${CMAKE_CURRENT_LIST_DIR}/coded_messages.cpp)
zq_native_test(coded_messages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/coded_messages_test.cpp LIBS zq_coded_messages)

zq_service_objects(zq_coded_message_dialogs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/coded_messages_dialog.cpp
          ${CMAKE_CURRENT_LIST_DIR}/coded_messages.rc
  LIBS zq_coded_messages)
