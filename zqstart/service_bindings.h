// The bindings of the lower layers to the service: what device access reports goes to the
// coded messages, the settings and the automation object through its hooks.
#pragma once

// Installs the device access and sensor hooks. Main thread, before the device is touched.
void BindDeviceAccessToService();
