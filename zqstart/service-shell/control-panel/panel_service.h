// What the control panel takes from the service as a whole: the properties of the
// service's own automation object, the effective settings lock and the service's version.
// The composition root fills the entries at start-up, before the tray window can open a
// panel; they are called on the panel's thread.
#pragma once

#include <cstdint>

enum class PanelProperty { Language, IntegrationTime, HighResolution, ImageType };

struct PanelServiceHooks {
  // False while the service's own object does not exist (not made yet, or released at
  // shut-down): the panel then neither reads nor sets properties.
  bool (*ownObject)();
  std::int16_t (*getProperty)(PanelProperty property);
  void (*putProperty)(PanelProperty property, std::int16_t value);
  std::uint16_t (*settingLock)();  // EnableSetting: the device's part OR the client's
  std::uint16_t serviceVersion;
};
PanelServiceHooks& PanelService();

// True when the hooks are set and the service's own object exists.
bool PanelServiceReady();
