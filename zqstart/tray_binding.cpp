// The tray window's commands in the service: ID_SERVICE_COMMAND runs the command that a
// client wrote into the shared block CommandBlockView through the service's own automation
// object ServiceObject; the control panel's commands open the panel.
#include "zqstart/service_bindings.h"

#include "zqstart/service-shell/command-channel/command_channel.h"
#include "zqstart/service-shell/control-panel/control_panel.h"
#include "zqstart/service-shell/tray/tray_window.h"
#include "zqstart/zqstart.h"

using namespace server_state;

namespace {

// The members of the service's automation object that the channel calls. They always
// succeed and give their outcome in out-parameters, which start at 0.
class AutomationTarget : public CommandTarget {
 public:
  explicit AutomationTarget(Izqusb *service) : service_(service) {}

  std::int32_t IsImageGrabbed() override {
    LONG value = 0;
    service_->get_IsImageGrabbed(&value);
    return value;
  }
  std::int16_t GetImagePath(std::wstring &path) override {
    BSTR text = nullptr;
    short pathOnly = 0;
    short result = 0;
    service_->GetImage(&text, nullptr, &pathOnly, &result);
    if (text != nullptr) path.assign(text, SysStringLen(text));
    SysFreeString(text);
    return result;
  }
  void SetIntegrationTime(std::int16_t milliseconds) override {
    service_->put_IntegrationTime(milliseconds);
  }
  void SetEnableSetting(std::int16_t lock) override { service_->put_EnableSetting(lock); }
  void NoXRayGrab() override { service_->NoXRayGrab(); }
  std::int32_t StatusFW() override {
    LONG value = 0;
    service_->get_StatusFW(&value);
    return value;
  }
  std::int16_t Status() override {
    short value = 0;
    service_->get_Status(&value);
    return value;
  }
  void SetLogarithmic(std::int32_t value) override { service_->put_Logarithmic(value); }
  void SetEqualize(std::int32_t value) override { service_->put_Equalize(value); }
  void SetDespeckle(std::int32_t value) override { service_->put_Despeckle(value); }

 private:
  Izqusb *service_;
};

// Nothing is run, and Command keeps its value, while the object or the block is missing.
void RunServiceCommandOfBlock() {
  if (ServiceObject == nullptr) return;
  AutomationTarget target(ServiceObject);
  RunServiceCommand(CommandBlockView.As<ServiceCommandBlock>(), &target);
}

}  // namespace

void BindTrayToService() {
  TrayCommandHooks().runServiceCommand = RunServiceCommandOfBlock;
  TrayCommandHooks().openControlPanel = OpenControlPanel;
}
