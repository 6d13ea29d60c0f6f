// The bindings of the lower layers to the service: what device access and the engine report
// goes to the coded messages, the tray, the settings and the automation object through their
// hooks and ports.
#pragma once

// Installs the device access and sensor hooks. Main thread, before the device is touched.
void BindDeviceAccessToService();

// Installs the service's engine port. Main thread, once, before the worker threads start.
void BindEngineToService();
