/*
 * Executes one command from a shared block against a target and writes the answers back into the
 * same block. RunServiceCommand takes a private copy, Run picks the action from it, and only
 * results go to the shared original. Command is cleared last, after the results are in place, so a
 * client that sees 0 finds them complete. A refused command returns before that step and leaves
 * the block unchanged.
 */
#include "zqstart/service-shell/command-channel/command_channel.h"

#include <cstring>

#include "common/command-channel/command_block_fields.h"

namespace {

constexpr std::int16_t kClientLockIntegrationTime = 2;  // SETTING_LOCK_INTEGRATION_TIME
constexpr std::int16_t kClientLockNone = 0;
constexpr std::uint16_t kResultFileNotOpenable = 4;  // GetImageResult: no path to hand out

void StoreStatusWords(ServiceCommandBlock &block, CommandTarget &target) {
  // One reading supplies both words, so they belong together. The value is made unsigned before
  // the shift: 0xBBBBA411 gives StatusWord 0xA411 and BatteryWord 0xBBBB.
  const auto status = static_cast<std::uint32_t>(target.StatusFW());
  block.StatusWord = static_cast<std::uint16_t>(status & 0xFFFF);
  block.BatteryWord = static_cast<std::uint16_t>(status >> 16);
}

void HandOutImage(ServiceCommandBlock &block, CommandTarget &target) {
  std::wstring path;
  const std::int16_t result = target.GetImagePath(path);
  block.Result = static_cast<std::uint16_t>(result);
  // Runs after Result is set, because a path that cannot be stored must replace the target's own
  // result.
  if (!StoreImagePath(block, path.c_str(), path.size())) block.Result = kResultFileNotOpenable;
}

// Runs one known command on the request's parameters; false when they are refused.
bool Run(std::int8_t code, const ServiceCommandBlock &request, ServiceCommandBlock &block,
         CommandTarget &target) {
  switch (code) {
    case CMD_IS_IMAGE_GRABBED:
      // Only the low 16 bits fit: 0x00030002 is reported as 2.
      block.Result = static_cast<std::uint16_t>(target.IsImageGrabbed());
      return true;
    case CMD_GET_IMAGE:
      HandOutImage(block, target);
      return true;
    case CMD_OPEN:
      // Checked before either setter, so a refused time leaves the target untouched.
      if (!IsAcceptedIntegrationTime(request.IntegrationTime)) return false;
      target.SetIntegrationTime(static_cast<std::int16_t>(request.IntegrationTime));
      target.SetEnableSetting(kClientLockIntegrationTime);
      return true;
    case CMD_NO_XRAY_GRAB:
      target.NoXRayGrab();
      return true;
    case CMD_GET_STATUS:
      StoreStatusWords(block, target);
      block.Result = static_cast<std::uint16_t>(target.Status());
      return true;
    case CMD_GET_STATUS_FW:
      StoreStatusWords(block, target);
      return true;
    case CMD_SET_PROCESSING:
      target.SetLogarithmic(request.Logarithmic);
      target.SetEqualize(request.Equalize);
      target.SetDespeckle(request.Despeckle);
      return true;
    case CMD_CLOSE:
      target.SetEnableSetting(kClientLockNone);
      return true;
    default:
      return true;  // unknown codes are only cleared
  }
}

}  // namespace

bool RunServiceCommand(ServiceCommandBlock *block, CommandTarget *target) {
  if (target == nullptr || block == nullptr) return false;
  ServiceCommandBlock request;
  std::memcpy(&request, block, sizeof request);
  if (!Run(CommandCodeOf(request), request, *block, *target)) return false;
  block->Command = 0;
  return true;
}
