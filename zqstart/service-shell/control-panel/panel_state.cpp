// The service's state as the control panel's pages show it, read without locks: a page may
// mix an older and a newer poll, which the next repaint, 250 ms later, corrects.
#include "zqstart/service-shell/control-panel/panel_state.h"

#include <cstring>

#include "zqstart/acquisition-engine/image_correction.h"
#include "zqstart/acquisition-engine/status_poll.h"
#include "zqstart/device-access/sensor_protocol.h"
#include "zqstart/device-access/sensor_state.h"
#include "zqstart/service-shell/control-panel/panel_service.h"
#include "zqstart/service-shell/messages/coded_messages_win32.h"
#include "zqstart/service-shell/messages/language_library.h"
#include "zqstart/service-shell/settings/service_settings.h"

using namespace correction_state;
using namespace message_state;
using namespace poll_state;
using namespace sensor_state;
using namespace service_settings;

namespace {

constexpr std::uint16_t kLabelSize = 200;

// The buffer starts as an empty string, so the label is empty if the load writes nothing.
std::string Label(std::uint16_t id) {
  char text[kLabelSize] = "";
  LoadLanguageString(id, text, kLabelSize);
  return text;
}

// Stops at the first zero byte or at size, whichever comes first, so a full array without a
// terminator is not read past its end. Four bytes holding "ab", a zero and "x" give "ab".
std::string Bounded(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

// Fills the part of the state that comes from the service. Window sizes and control visibility are
// left for ReadControlState, and text measurements for BuildMeasuredPage.
panel::PanelState SnapshotPanelState() {
  panel::PanelState s;
  s.statusWord = StatusWord;
  s.batteryWord = BatteryWord;
  s.temperatureWord = TemperatureWord;
  s.firmwareVersion = SensorFirmwareVersion;
  s.betaNumber = SensorBetaNumber;
  s.driverVersion = DriverVersion;
  s.serviceVersion = PanelService().serviceVersion;
  s.vo = VO;
  s.wf = WF;
  s.nerr1 = Nerr1;
  s.nerr2 = Nerr2;
  s.d1 = D1;
  s.d2 = D2;
  s.sensorFamily = SensorFamily;
  // Tests and indexes with the copy, not the global, so a change in between cannot slip past the
  // check. A family equal to kSensorModels or above leaves the name at its default.
  if (s.sensorFamily < kSensorModels) s.sensorModelName = SensorModelTable[s.sensorFamily].Name;
  // Taken once, so the serial number, size and dark borders below all come from the same record.
  const SensorIdentityRecord identity = SensorIdentitySnapshot();
  s.serialNumber = SerialNumberValue(identity);
  s.sensorWidth = identity.SensorWidth;
  s.sensorHeight = identity.SensorHeight;
  s.darkRows = identity.DarkRows;
  s.darkColumns = identity.DarkColumns;
  s.sensorMap = SensorMap;
  s.sensorMapRequest = SensorMapRequest;
  s.pollFailCount = PollFailCount;
  s.pollOkCount = PollOkCount;
  // Looked up from the words already copied, so a page never pairs a name with a newer poll's
  // number.
  s.statusOpName = StatusOpName(s.statusWord);
  s.batteryOpName = BatteryOpName(s.batteryWord);
  s.outputDepth = OutputDepth;
  s.usedMin = UsedMin;
  s.usedMax = UsedMax;
  s.calcMin = CalcMin;
  s.calcMax = CalcMax;
  s.peakBin = PeakBin;
  s.doseUsed = DoseUsed;
  s.doseCalc = DoseCalc;
  s.messageUpperText = Bounded(MessageUpperText, sizeof MessageUpperText);
  char text[kPathTextSize];
  CopySettingText(CompanyName, text);
  s.companyName = text;
  // Reuses the buffer, so the company name has to be stored before this call overwrites it.
  CopySettingText(ProductName, text);
  s.productName = text;
  s.language = Language;
  s.lockDisable = LockDisable;
  // The hook is null until start-up fills it, and calling it then would crash; the state gets 0
  // instead.
  s.enableSetting = PanelService().settingLock ? PanelService().settingLock() : 0;
  // Hands over the function, not a text: a string is loaded when a page asks for its id.
  s.label = Label;
  return s;
}
