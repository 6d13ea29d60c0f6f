// The control panel's view of the service: the properties of the service's own automation
// object, called directly on the panel's thread, the effective settings lock and the
// service's version.
#include "zqstart/service_bindings.h"

#include "zqstart/service-shell/control-panel/panel_service.h"
#include "zqstart/zqstart.h"
#include "zqstart/zqusb.h"

using namespace automation_state;
using namespace server_state;

namespace {

// GetProperty and PutProperty use ServiceObject without a test of their own, so they may be called
// only while this returns true.
bool OwnObject() { return ServiceObject != nullptr; }

std::int16_t GetProperty(PanelProperty property) {
  // Stays 0 when the property matches none of the cases, so the panel gets no uninitialised value.
  SHORT value = 0;
  switch (property) {
    case PanelProperty::Language: ServiceObject->get_Language(&value); break;
    case PanelProperty::IntegrationTime: ServiceObject->get_IntegrationTime(&value); break;
    case PanelProperty::HighResolution: ServiceObject->get_HighResolution(&value); break;
    case PanelProperty::ImageType: ServiceObject->get_ImageType(&value); break;
  }
  return value;
}

void PutProperty(PanelProperty property, std::int16_t value) {
  switch (property) {
    case PanelProperty::Language: ServiceObject->put_Language(value); break;
    case PanelProperty::IntegrationTime: ServiceObject->put_IntegrationTime(value); break;
    case PanelProperty::HighResolution: ServiceObject->put_HighResolution(value); break;
    case PanelProperty::ImageType: ServiceObject->put_ImageType(value); break;
  }
}

// Reads EnableSetting at each call, so the panel gets the lock as it stands then, not as it was
// when the hooks were bound.
std::uint16_t SettingLock() { return EnableSetting; }

}  // namespace

void BindControlPanelToService() {
  // Must be a reference: the assignments below would otherwise fill a local copy that is dropped
  // on return.
  PanelServiceHooks& hooks = PanelService();
  hooks.ownObject = OwnObject;
  hooks.getProperty = GetProperty;
  hooks.putProperty = PutProperty;
  hooks.settingLock = SettingLock;
  hooks.serviceVersion = ServiceVersion;
}
