// Program entry and server module of the sensor service: the process-wide objects that the
// rest of the service reaches the automation side and the command block through.
#pragma once

#include <windows.h>

#include "common/com/com_handles.h"
#include "common/com/server_module.h"
#include "zqstart_idl.h"

// Thread rule: the server module keeps its own counts safe for any thread; the object and
// the command block are set on the main thread at start-up and cleared there at shut-down.
// The poll and panel threads read ServiceObject in between; the command block is used on
// the main thread only.
namespace server_state {
// The server module: lock count of live objects and class-object locks, and the idle-exit
// watcher.
extern zqcom::ServerModule ServerModule;

// The service's own automation object. Set once at start-up on the main thread (null when
// the activation failed), released and cleared at shut-down once Enable is off, before the
// worker threads are stopped; the service's own code calls the properties through it.
extern Izqusb* ServiceObject;

// The shared memory of the command channel and its view (layout ServiceCommandBlock); either
// holds nothing when its creation failed at start-up.
extern zqcom::UniqueHandle CommandBlockMapping;
extern zqcom::MappedView CommandBlockView;
}  // namespace server_state

// The service's life after the program entry has chosen the device backend: registration
// switches, single instance, start-up, message loop and shut-down. Returns the exit code.
int RunSensorService(HINSTANCE instance);
