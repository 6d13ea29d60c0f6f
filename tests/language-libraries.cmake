# Language resource library fixtures: resource-only libraries (no code, no entry point)
# built from the .rc files in language-libraries/ and copied to build/dist/lang/.
if(ZQ_WINDOWS)
  foreach(_zq_language kvlengls kvlfrenc kvlgermn)
    add_library(${_zq_language} SHARED
      ${CMAKE_CURRENT_LIST_DIR}/language-libraries/${_zq_language}.rc)
    set_target_properties(${_zq_language} PROPERTIES PREFIX "" LINKER_LANGUAGE C)
    target_include_directories(${_zq_language} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_options(${_zq_language} PRIVATE -nostdlib -Wl,-e,0)
    add_custom_command(TARGET ${_zq_language} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQ_DIST_OUT}/lang
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${_zq_language}>
              ${ZQ_DIST_OUT}/lang/${_zq_language}.dll)
  endforeach()
endif()
