// The bindings of the lower layers to the service: what device access, the engine, the tray
// and the control panel report or ask for goes to the coded messages, the tray, the settings
// and the automation object through the hooks and ports each layer declares. Every binding
// of the service is one of the functions below, each in its own file beside this one.
#pragma once

// Installs every binding below. Main thread, once, at the program's start, before the
// device is touched, the tray window made or the worker threads started.
void BindLowerLayersToService();

// device_access_binding.cpp: the device access and sensor hooks.
void BindDeviceAccessToService();
// engine_binding.cpp: the engine's ports.
void BindEngineToService();
// tray_binding.cpp: the tray window's commands (the command channel, the control panel).
void BindTrayToService();
// control_panel_binding.cpp: the control panel's view of the service's own object.
void BindControlPanelToService();
