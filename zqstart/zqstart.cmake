# The sensor service: its type library (compiled from zqstart.idl into the generated
# folder), its entry and automation class, and the two programs zqstart.exe (real device
# access) and zqstart-sim.exe (the simulated sensor). This file is included before the
# areas are added: zqstart_generated must exist when they declare their objects, and the
# programs are defined at the end of the configuration, once every area has registered
# its objects.
if(ZQ_WINDOWS)
  set(ZQ_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
  set(ZQ_WIDL i686-w64-mingw32-widl)
  set(ZQ_WIDL_FLAGS --win32 -I /usr/include/wine/wine/windows
                    -L /usr/lib/i386-linux-gnu/wine/i386-windows)
  set(_zq_idl ${CMAKE_CURRENT_LIST_DIR}/zqstart.idl)
  set(_zq_generated
    ${ZQ_GENERATED_DIR}/zqstart_idl.h
    ${ZQ_GENERATED_DIR}/zqstart_idl_i.c
    ${ZQ_GENERATED_DIR}/zqstart.tlb)
  add_custom_command(
    OUTPUT ${_zq_generated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQ_GENERATED_DIR}
    COMMAND ${ZQ_WIDL} ${ZQ_WIDL_FLAGS} -h -H ${ZQ_GENERATED_DIR}/zqstart_idl.h ${_zq_idl}
    COMMAND ${ZQ_WIDL} ${ZQ_WIDL_FLAGS} -u -o ${ZQ_GENERATED_DIR}/zqstart_idl_i.c ${_zq_idl}
    COMMAND ${ZQ_WIDL} ${ZQ_WIDL_FLAGS} -t -o ${ZQ_GENERATED_DIR}/zqstart.tlb ${_zq_idl}
    DEPENDS ${_zq_idl}
    COMMENT "Compiling the type library ZQSTARTLib")
  add_custom_target(zqstart_generated DEPENDS ${_zq_generated})

  # The identifiers of the type library, for every program that uses the interfaces.
  add_library(zqstart_identifiers STATIC ${ZQ_GENERATED_DIR}/zqstart_idl_i.c)
  target_include_directories(zqstart_identifiers PUBLIC ${ZQ_GENERATED_DIR})
  add_dependencies(zqstart_identifiers zqstart_generated)

  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/zqstart.rc PROPERTIES
    OBJECT_DEPENDS "${ZQ_GENERATED_DIR}/zqstart.tlb;${CMAKE_CURRENT_LIST_DIR}/zqstart.script;${CMAKE_CURRENT_LIST_DIR}/zqusb.script")
endif()

zq_service_objects(zq_service_entry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zqstart_switches.cpp
          ${CMAKE_CURRENT_LIST_DIR}/zqusb.cpp
          ${CMAKE_CURRENT_LIST_DIR}/control_panel_binding.cpp
          ${CMAKE_CURRENT_LIST_DIR}/zqstart.rc
  LIBS zqstart_identifiers zq_com zq_settings_store zq_tray_ids ole32 oleaut32 uuid)
if(ZQ_WINDOWS)
  target_include_directories(zq_service_entry PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()

# Both programs: the entry, and every object library the areas registered. Defined after
# the whole tree has been read.
set_property(GLOBAL PROPERTY ZQ_SERVICE_ENTRY_SOURCE ${CMAKE_CURRENT_LIST_DIR}/zqstart.cpp)
function(zq_define_service_programs)
  get_property(entry GLOBAL PROPERTY ZQ_SERVICE_ENTRY_SOURCE)
  get_property(real_objects GLOBAL PROPERTY ZQ_SERVICE_REAL_OBJECTS)
  get_property(sim_objects GLOBAL PROPERTY ZQ_SERVICE_SIM_OBJECTS)
  set(libs ole32 oleaut32 uuid comctl32 setupapi shell32 user32 gdi32 advapi32)
  zq_windows_program(zqstart SOURCES ${entry} LIBS ${real_objects} ${libs}
                     DIST_NAME zqstart.exe)
  zq_windows_program(zqstart_sim SOURCES ${entry} LIBS ${sim_objects} ${libs}
                     DIST_NAME zqstart-sim.exe)
endfunction()
if(ZQ_WINDOWS)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zq_define_service_programs)
endif()

zq_native_test(zqstart_switches_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zqstart_switches.cpp
          ${CMAKE_CURRENT_LIST_DIR}/zqstart_switches_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/zqusb_text_test.cpp)
