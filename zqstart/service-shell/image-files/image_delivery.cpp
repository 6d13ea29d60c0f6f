#include "zqstart/service-shell/image-files/image_delivery.h"

#include "common/image-formats/image_dib.h"
#include "zqstart/acquisition-engine/acquisition_state.h"
#include "zqstart/acquisition-engine/image_transfer.h"
#include "zqstart/device-access/sensor_protocol.h"
#include "zqstart/service-shell/image-files/image_naming_win32.h"
#include "common/com/zqusb_text.h"

using namespace transfer_state;

namespace {

short DeliverImage(BSTR path, VARIANT* data, short mode) {
  char file[IMAGE_PATH_SIZE];
  if (GetAcquisitionState() == 2) return GETIMAGE_NONE;
  if (!ImageReady && !MakeImagePath(file, IMAGE_PEEK)) return GETIMAGE_NONE;
  ImageReady = 0;
  // The cursor moves past a file only once it is handed out: a file refused but kept (cut,
  // empty, held by its writer) stays the next one offered, and a deleted one is skipped by
  // the next look at the folder.
  if (!MakeImagePath(file, IMAGE_PEEK)) return GETIMAGE_NO_FILE;
  const int32_t offered = naming_state::ImageCursor;
  if (path) zqtext::BytesToChars(file, path, zqtext::kStringPropertyLength);
  if ((mode != zq::DIB_WITH_PALETTE && mode != zq::DIB_PLAIN) || !data) {
    naming_state::ImageCursor = offered + 1;
    return GETIMAGE_OK;
  }
  SAFEARRAY* bitmap = nullptr;
  const short result = ImageFileToDib(file, mode, &bitmap);
  if (result != GETIMAGE_OK) return result;
  naming_state::ImageCursor = offered + 1;
  VariantClear(data);
  V_VT(data) = VT_ARRAY | VT_UI1;
  V_ARRAY(data) = bitmap;
  ImageReady = 0;
  return GETIMAGE_OK;
}

}  // namespace

void GetImage(BSTR* Path, VARIANT* Data, short* Mode, short* pVal) {
  BSTR path = SysAllocStringLen(nullptr, zqtext::kStringPropertyLength);
  if (path) zqtext::BytesToChars("", path, zqtext::kStringPropertyLength);
  if (Path) *Path = path;
  const short result = DeliverImage(Path ? path : nullptr, Data, Mode ? *Mode : 0);
  if (!Path) SysFreeString(path);
  if (pVal) *pVal = result;
}
