# The USB bulk driver zqusbdrv.sys: its objects link both into the .sys (cross tree, shipped
# in build/dist) and into the kernel harness's test program.
set(ZQ_DRIVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/config_descriptor_check.c
  ${CMAKE_CURRENT_LIST_DIR}/bulkusb_pnp.c
  ${CMAKE_CURRENT_LIST_DIR}/bulkusb_pipes.c
  ${CMAKE_CURRENT_LIST_DIR}/bulkusb_ioctl.c
  ${CMAKE_CURRENT_LIST_DIR}/bulkusb_power.c
  ${CMAKE_CURRENT_LIST_DIR}/bulkusb_bus.c)

# The descriptor check is plain C: the native tree tests it directly.
zq_portable_library(zq_config_descriptor_check SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_descriptor_check.c)

if(ZQ_WINDOWS)
  add_library(zqusbdrv_objects OBJECT ${ZQ_DRIVER_SOURCES})
  target_include_directories(zqusbdrv_objects PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(zqusbdrv_objects PRIVATE -std=c99 -Wall -Wextra -ffreestanding -fno-stack-protector)

  add_library(zqusbdrv SHARED $<TARGET_OBJECTS:zqusbdrv_objects>)
  set_target_properties(zqusbdrv PROPERTIES PREFIX "" SUFFIX ".sys" LINKER_LANGUAGE C)
  target_link_options(zqusbdrv PRIVATE -nostdlib -Wl,--subsystem,native -Wl,--entry,_DriverEntry@8
                      -Wl,--image-base,0x10000)
  target_link_libraries(zqusbdrv PRIVATE ntoskrnl hal usbd gcc)
  zq_to_dist(zqusbdrv zqusbdrv.sys)
endif()
