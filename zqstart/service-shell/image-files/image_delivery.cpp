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
  char file[kPathTextSize];
  if (GetAcquisitionState() == 2) return GETIMAGE_NONE;
  if (!ImageReady && !MakeImagePath(file, IMAGE_PEEK)) return GETIMAGE_NONE;
  ImageReady = 0;
  // The cursor moves past the file before it is read: a file that cannot be read (kept for
  // the imaging application, or deleted) is answered once and never stands in the way of
  // the images after it.
  if (!MakeImagePath(file, IMAGE_NEXT)) return GETIMAGE_NO_FILE;
  if (path) zqtext::BytesToChars(file, path, kPathTextSize);
  if ((mode != zq::DIB_WITH_PALETTE && mode != zq::DIB_PLAIN) || !data) return GETIMAGE_OK;
  SAFEARRAY* bitmap = nullptr;
  const short result = ImageFileToDib(file, mode, &bitmap);
  if (result != GETIMAGE_OK) return result;
  VariantClear(data);
  V_VT(data) = VT_ARRAY | VT_UI1;
  V_ARRAY(data) = bitmap;
  ImageReady = 0;
  return GETIMAGE_OK;
}

}  // namespace

void GetImage(BSTR* Path, VARIANT* Data, short* Mode, short* pVal) {
  BSTR path = SysAllocStringLen(nullptr, kPathTextSize);
  if (path) zqtext::BytesToChars("", path, kPathTextSize);
  if (Path) *Path = path;
  const short result = DeliverImage(Path ? path : nullptr, Data, Mode ? *Mode : 0);
  if (!Path) SysFreeString(path);
  if (pVal) *pVal = result;
}
