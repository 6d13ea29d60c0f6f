# The download utility: its portable rules, its own layer over the internet client, the
# dialog program, and a bare read loop that the benchmark compares it with.
zq_portable_library(zq_webget_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_rules.cpp)
zq_native_test(webget_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_rules_test.cpp
  LIBS zq_webget_rules)

if(ZQ_WINDOWS)
  add_library(zq_inet STATIC ${CMAKE_CURRENT_LIST_DIR}/inet_session.cpp)
  target_include_directories(zq_inet PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(zq_inet PUBLIC zq_webget_rules wininet)
  target_compile_options(zq_inet PRIVATE -Wall -Wextra)
endif()

zq_windows_program(webget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/webget.cpp ${CMAKE_CURRENT_LIST_DIR}/webget.rc
  LIBS zq_inet zq_dialog_app
  DIST_NAME webget.exe)
zq_windows_program(inet_read_loop CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/inet_read_loop.cpp
  LIBS zq_inet TEST_BIN_NAME inet-read-loop.exe)

zq_wine_test(webget_wine_test SCRIPT webget_test.py TIMEOUT 300)
