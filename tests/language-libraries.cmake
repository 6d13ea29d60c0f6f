# Language resource library fixtures: resource-only libraries (no code, no entry point)
# built from the .rc files in language-libraries/ and copied to build/dist/lang/.
if(ZQ_WINDOWS)
  foreach(_zq_language kvlengls kvlfrenc kvlgermn)
    add_library(${_zq_language} SHARED
      ${CMAKE_CURRENT_LIST_DIR}/language-libraries/${_zq_language}.rc)
    set_target_properties(${_zq_language} PROPERTIES PREFIX "" LINKER_LANGUAGE C)
    target_include_directories(${_zq_language} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_options(${_zq_language} PRIVATE -nostdlib -s -Wl,-e,0)
    add_custom_command(TARGET ${_zq_language} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQ_DIST_OUT}/lang
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${_zq_language}>
              ${ZQ_DIST_OUT}/lang/${_zq_language}.dll)
  endforeach()
endif()

# langprobe: the language, message and naming modules outside the service, for the
# Wine tests below.
zq_windows_program(langprobe CONSOLE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/language-libraries/language_probe.cpp
          ${CMAKE_SOURCE_DIR}/zqstart/service-shell/tray_menu.rc
  LIBS zq_language_library zq_coded_message_dialogs zq_image_folder
  DIST_NAME langprobe.exe)

zq_wine_test(language_libraries_wine
  SCRIPT language-libraries/language_libraries_test.py TIMEOUT 180)
zq_wine_test(coded_messages_wine SCRIPT language-libraries/coded_messages_test.py TIMEOUT 180)
zq_wine_test(image_naming_wine SCRIPT language-libraries/image_naming_test.py TIMEOUT 120)
zq_wine_test(language_service_wine SCRIPT language-libraries/language_service_test.py TIMEOUT 300)
zq_wine_test(image_naming_service_wine SCRIPT language-libraries/image_naming_service_test.py
  TIMEOUT 300)
zq_wine_test(coded_messages_service_wine SCRIPT language-libraries/coded_messages_service_test.py
  TIMEOUT 300)
