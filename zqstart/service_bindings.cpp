/*
 * Installs the four bindings in a fixed order, device access first.
 */
#include "zqstart/service_bindings.h"

void BindLowerLayersToService() {
  BindDeviceAccessToService();
  BindEngineToService();
  BindTrayToService();
  BindControlPanelToService();
}
