/*
 * Shows the images the service hands out and drives the cycle test from one timer. A tick that
 * finds an image converts its file into ImageDib and invalidates the window; the next paint
 * samples ImageDib into ViewDib at the current client height, so a resize needs no new fetch. A
 * tick without an image may run a cycle step instead. OnInitDialog starts the timer and OnOK stops
 * it. The state is shared without locks because the timer callback, the commands and the painting
 * all run from the dialog's message loop.
 */
#include "test-program/image_grab_dialog.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/byte-order/byte_order.h"
#include "common/com/com_handles.h"
#include "common/com/gdi_owners.h"
#include "common/file-calls/file_calls_win32.h"
#include "common/image-formats/image_dib.h"
#include "test-program/cycle_log.h"
#include "test-program/grab_image.h"
#include "test-program/grab_view.h"
#include "test-program/image_file_names.h"
#include "test-program/sensor_link.h"
#include "test-program/uvotest_app.h"
#include "test-program/uvotest_ids.h"

namespace {

constexpr UINT_PTR IDT_IMAGE_POLL = 819;
constexpr UINT kImagePollMs = 500;
// No drive is given, so the log lies in the root of the current drive.
constexpr const char* kCycleLog = "\\cycle.log";

// Module state; the two bitmaps and the cycle test outlive the dialog.
zqcom::GlobalBlock ImageDib;
zqcom::GlobalBlock ViewDib;
// Images shown since the dialog opened; a fetch that ends in an error box is not counted.
int32_t ImageCount = 0;
// Null while no dialog exists; FetchImage then has no window to invalidate.
HWND g_grabWindow = nullptr;
bool CycleActive = false;
// In milliseconds, to compare with GetTickCount; read from the dialog only when the cycle box is
// ticked.
uint32_t CycleInterval = 0;
uint32_t CycleLastTick = 0;
// Set while a tick runs: a box it shows runs a message loop that delivers further ticks.
bool g_tickRunning = false;

// The box has no owner, so the dialog stays enabled and its timer keeps firing while the box is
// up; g_tickRunning turns those ticks away.
void ShowBox(const char* text, const char* caption) { MessageBoxA(nullptr, text, caption, MB_OK); }

void FreeBitmaps() {
  ImageDib.Reset();
  ViewDib.Reset();
}

// Appends, and creates the file if needed. Each writer closes it again at once, so the log is not
// held open between cycle steps.
FILE* OpenCycleLog() { return std::fopen(kCycleLog, "ab"); }

// The log is written in binary with the line ends a text-mode stream would store.
void WriteCycleLine(FILE* log, const std::string& line) {
  const std::string bytes = uvotest::TextModeBytes(line);
  std::fwrite(bytes.data(), 1, bytes.size(), log);
}

// A read-only view of the whole file; members go in reverse order, the view first.
struct FileView {
  zqcom::UniqueHandle File;
  zqcom::UniqueHandle Mapping;
  zqcom::MappedView View;
  uint64_t Length = 0;
  const uint8_t* Bytes() const { return View.As<const uint8_t>(); }
};

// Opens the handed-out file: only one of the service's image files in its image folder.
bool OpenImageFile(const char* path, FileView& view) {
  // The path comes out of the shared block, so it is checked before anything is opened. An empty
  // path, as left by a closed link, is refused here too.
  char folder[kPathTextSize];
  ReadFinalLocation(folder);
  if (!uvotest::IsServiceImageInFolder(path, folder)) return false;
  // Sharing for writing lets the open succeed while another process still has the file open to
  // write. Deletion is not shared, so the file can't be deleted until this handle is closed.
  view.File.Reset(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!view.File.Valid()) return false;
  if (!filecalls::FileSize(view.File.Get(), view.Length)) return false;
  // Zero sizes map the file at its full length. Windows refuses to map an empty file, so a file of
  // 0 bytes ends as NotOpened.
  view.Mapping.Reset(CreateFileMappingA(view.File.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  return view.Mapping.Valid();
}

// Replaces both bitmaps with blocks for the plan; false (no image left) without memory.
bool AllocateBitmaps(const uvotest::GrabPlan& plan) {
  // The old blocks go first, so old and new images never take up memory together; the price is
  // that a failed allocation leaves nothing to show.
  FreeBitmaps();
  const SIZE_T size = SIZE_T(plan.BlockSize);
  ImageDib = zqcom::GlobalBlock(GMEM_MOVEABLE, size);
  ViewDib = zqcom::GlobalBlock(GMEM_MOVEABLE, size);
  // Both blocks or neither: a single one would be of no use, as OnPaint needs the two together.
  if (ImageDib && ViewDib) return true;
  FreeBitmaps();
  return false;
}

// Image and Pattern are both shown, but a Pattern file is deleted afterwards. NotOpened also
// covers a refused name, an unreadable size and a failed file mapping.
enum class Converted { Image, Pattern, NotOpened, NotMapped, BadHead, NoMemory };

// Turns the image file into ImageDib (and a ViewDib of its size); the file is closed on
// return, before any box tells why it was not shown.
Converted ConvertImageFile(const char* path) {
  FileView view;
  if (!OpenImageFile(path, view)) return Converted::NotOpened;
  view.View = zqcom::MappedView(MapViewOfFile(view.Mapping.Get(), FILE_MAP_READ, 0, 0, 0));
  if (!view.View.Valid()) return Converted::NotMapped;
  // The head is judged against the real file length before the old bitmaps are touched, so a bad
  // head leaves the previous image on the screen.
  const uvotest::GrabPlan plan = uvotest::PlanGrabBitmap(view.Bytes(), view.Length);
  if (plan.Check != uvotest::GrabCheck::Image && plan.Check != uvotest::GrabCheck::Pattern)
    return Converted::BadHead;
  if (!AllocateBitmaps(plan)) return Converted::NoMemory;
  {
    zqcom::GlobalLocked bits(ImageDib.Get());
    // Without a lock the blocks hold no picture yet, so both are freed rather than left for the
    // next paint to find.
    if (!bits.Bytes()) {
      FreeBitmaps();
      return Converted::NoMemory;
    }
    // Only ImageDib is filled here; PaintImage writes ViewDib, since its size depends on the
    // window.
    uvotest::WriteGrabBitmap(view.Bytes(), plan, bits.Bytes());
  }
  return plan.Check == uvotest::GrabCheck::Pattern ? Converted::Pattern : Converted::Image;
}

void ReportNotShown(Converted converted) {
  switch (converted) {
    case Converted::NotOpened:
      ShowBox("V810 getimg:CreateFileMapping error ", "ERROR");
      break;
    case Converted::NotMapped:
      ShowBox("V811 getimg:MapViewOfFile error ", "ERROR");
      break;
    case Converted::BadHead:  // the file is kept: its head promises no readable image
      ShowBox("V813 getimg:image file head error ", "ERROR");
      break;
    // Of the values that reach this function, only NoMemory is left for this case.
    default:
      ShowBox("V812 pdib == NULL", "INFO");
      break;
  }
}

void FetchImage() {
  // GetImage leaves the buffer alone while the link is closed, so it must start as an empty
  // string.
  char path[kPathTextSize] = "";
  theSensorLink->GetImage(path);
  const Converted converted = ConvertImageFile(path);
  if (converted != Converted::Image && converted != Converted::Pattern) {
    ReportNotShown(converted);
    return;
  }
  // Possible only now: ConvertImageFile has closed its handles on return. Reaching Pattern also
  // means that the path passed the folder and name check.
  if (converted == Converted::Pattern) DeleteFileA(path);
  ++ImageCount;
  if (g_grabWindow) InvalidateRect(g_grabWindow, nullptr, TRUE);
}

// Logs the status, then asks for a grab. If the log can't be opened, the status query is skipped
// but the grab still goes out. The last tick is taken again after logging, so the time spent there
// does not shorten the next interval.
void CycleStep() {
  if (!CycleActive || !uvotest::CycleStepDue(GetTickCount(), CycleLastTick, CycleInterval)) return;
  if (FILE* log = OpenCycleLog()) {
    // Refreshes SensorStatus, which the log line below reads.
    theSensorLink->GetStatus();
    WriteCycleLine(log, uvotest::CycleStatusLine(SensorStatus.StatusWord, SensorStatus.BatteryWord,
                                                 GetTickCount()));
    std::fclose(log);
  }
  CycleLastTick = GetTickCount();
  theSensorLink->NoXRayGrab();
}

void CALLBACK ImagePollTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  // Returning early loses nothing, because the next tick asks the service again.
  if (g_tickRunning || !theSensorLink) return;
  g_tickRunning = true;
  // An image goes before the cycle test: a step that is due waits for a tick that finds no image.
  if (theSensorLink->IsImageGrabbed() != 0) {
    HCURSOR previous = SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));  // IDC_WAIT
    FetchImage();
    SetCursor(previous);
  } else {
    CycleStep();
  }
  g_tickRunning = false;
}

}  // namespace

CImageGrabDlg::CImageGrabDlg() : Dialog(IDD_IMAGE_GRAB_DIALOG) {}

// The bitmaps stay for the next opening; the window they were shown in is gone.
CImageGrabDlg::~CImageGrabDlg() { g_grabWindow = nullptr; }

bool CImageGrabDlg::OnInitDialog() {
  ImageCount = 0;
  g_grabWindow = Window();
  // The boxes show the stored flags; nothing is sent to the service until one of them is clicked.
  CheckDlgButton(Window(), IDC_LOGARITHMIC, ProcessingFlags.Logarithmic ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(Window(), IDC_EQUALIZE, ProcessingFlags.Equalize ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(Window(), IDC_DESPECKLE, ProcessingFlags.Despeckle ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemTextA(Window(), IDC_CYCLE_INTERVAL, "300");
  // With a callback given, the ticks go to ImagePollTimerProc and not to the dialog's own message
  // handling.
  SetTimer(Window(), IDT_IMAGE_POLL, kImagePollMs, ImagePollTimerProc);
  return true;
}

bool CImageGrabDlg::OnCommand(int id, int code, HWND) {
  // Typing in the interval field sends other codes, so a changed interval counts only once the
  // cycle box is ticked again.
  if (code != BN_CLICKED) return false;
  switch (id) {
    case IDC_LOGARITHMIC:
    case IDC_EQUALIZE:
    case IDC_DESPECKLE:
      OnProcessingCheck();
      return true;
    case IDC_CYCLE_TEST:
      OnCycleTest();
      return true;
    case IDC_NO_XRAY_GRAB:
      if (theSensorLink) theSensorLink->NoXRayGrab();
      return true;
    default:
      return false;
  }
}

// The flags are kept even without a link. All three go out together because the service command
// sets them as a group. Each is 0 or 1 here, so the call can't be taken for the 0xAA00 query form
// of SetProcessing.
void CImageGrabDlg::OnProcessingCheck() {
  ProcessingFlags.Logarithmic = IsDlgButtonChecked(Window(), IDC_LOGARITHMIC) == BST_CHECKED;
  ProcessingFlags.Equalize = IsDlgButtonChecked(Window(), IDC_EQUALIZE) == BST_CHECKED;
  ProcessingFlags.Despeckle = IsDlgButtonChecked(Window(), IDC_DESPECKLE) == BST_CHECKED;
  if (theSensorLink)
    theSensorLink->SetProcessing(ProcessingFlags.Logarithmic, ProcessingFlags.Equalize,
                                 ProcessingFlags.Despeckle);
}

void CImageGrabDlg::OnCycleTest() {
  if (IsDlgButtonChecked(Window(), IDC_CYCLE_TEST) != BST_CHECKED) {
    CycleActive = false;
    return;
  }
  // Counting starts now, so the first step comes one full interval after the box is ticked.
  CycleLastTick = GetTickCount();
  char text[32] = "";
  GetDlgItemTextA(Window(), IDC_CYCLE_INTERVAL, text, sizeof text);
  CycleInterval = uvotest::ParseCycleIntervalMs(text);
  if (FILE* log = OpenCycleLog()) {
    WriteCycleLine(log, uvotest::CycleStartLine(CycleLastTick, CycleInterval));
    std::fclose(log);
  }
  CycleActive = true;
}

// The view's scale and the place of the controls follow the client height, so the whole window is
// painted again.
void CImageGrabDlg::OnSize(UINT, int, int) { InvalidateRect(Window(), nullptr, TRUE); }

// Once the blocks are freed, a late paint draws the empty frame. CycleActive is left alone, so a
// running cycle test goes on when the dialog is opened again.
void CImageGrabDlg::OnOK() {
  KillTimer(Window(), IDT_IMAGE_POLL);
  FreeBitmaps();
  End(IDOK);
}

// Painting ----------------------------------------------------------------------------

namespace {

void DrawText(HDC dc, int x, int y, const char* text) { TextOutA(dc, x, y, text, int(strlen(text))); }

void Line(HDC dc, int x0, int y0, int x1, int y1) {
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
}

void DrawHistogram(HDC dc, const uvotest::GrabLayout& layout, const uvotest::Histogram& histogram) {
  const int hx = layout.HistogramX, hb = layout.HistogramBase;
  Line(dc, hx, hb, hx, hb + 8);
  Line(dc, hx, hb, hx + 255, hb);
  const uint32_t largest = uvotest::LargestBin(histogram);
  // With no pixels counted there is no scale for the bars; only the axis and its left mark remain.
  if (largest == 0) return;
  for (int i = 0; i < 256; ++i) {
    // LineTo leaves out its end point, so a bar of height 3 colours 3 pixels from the base upwards
    // and a bar of height 0 colours none.
    Line(dc, hx + i, hb, hx + i, hb - uvotest::BarHeight(histogram[i], largest));
    // Short marks below the axis at 0, 10, 20 and so on up to 250; the longer ones stand at 0, 128
    // and 255.
    if (i % 10 == 0) Line(dc, hx + i, hb, hx + i, hb + 5);
  }
  Line(dc, hx + 255, hb, hx + 255, hb + 8);
  Line(dc, hx + 128, hb, hx + 128, hb + 8);
  DrawText(dc, hx, hb - 230, "Histogram 8 bit");
}

void PutView(HDC dc, const BITMAPINFO* info, const uint8_t* bits, uvotest::ViewSize size) {
  // The order of these three matters: locals are destroyed in reverse, the selection before the
  // bitmap, and GDI does not delete a bitmap that is still selected into a DC.
  const zqcom::OwnedDC memory(CreateCompatibleDC(dc));
  const zqcom::GdiObject<HBITMAP> bitmap(
      CreateDIBitmap(dc, &info->bmiHeader, CBM_INIT, bits, info, DIB_RGB_COLORS));
  const zqcom::Selection selection(memory.Get(), bitmap.Get());
  BitBlt(dc, uvotest::kViewLeft, uvotest::kViewTop, int(size.Width), int(size.Height), memory.Get(), 0, 0,
         SRCCOPY);
}

// Builds the view from the image, puts it on the screen and returns the layout.
uvotest::GrabLayout PaintImage(HDC dc, int clientHeight) {
  // Movable blocks have an address only while locked, so both locks last until the function
  // returns.
  zqcom::GlobalLocked imageLock(ImageDib.Get());
  zqcom::GlobalLocked viewLock(ViewDib.Get());
  uint8_t* image = imageLock.Bytes();
  uint8_t* view = viewLock.Bytes();
  // Bytes 4 and 8 of a BITMAPINFOHEADER hold the width and the height.
  const uint32_t width = GetLe32(image + 4), height = GetLe32(image + 8);
  const uvotest::ViewSize size = uvotest::ComputeViewSize(width, height, clientHeight);
  const uvotest::GrabLayout layout = uvotest::LayOutWithImage(size);
  uvotest::Histogram histogram{};
  uint8_t* viewBits = zq::WriteDibHead(view, size.Width, size.Height, zq::DIB_WITH_PALETTE);
  uvotest::SampleView(image + zq::kDibHeaderSize + zq::kDibPaletteSize, width, height,
                      uvotest::BitmapStride(width), size, viewBits, histogram);
  // A view with a zero side has no bitmap to draw; the texts and the histogram still appear.
  if (size.Width && size.Height)
    PutView(dc, reinterpret_cast<const BITMAPINFO*>(view), viewBits, size);

  char text[96];
  const int x = layout.ControlsX;
  std::snprintf(text, sizeof text, "Original dimensions : %ld X %ld   ", long(width), long(height));
  DrawText(dc, x, 20, text);
  std::snprintf(text, sizeof text, "View dimensions : %ld X %ld    ", long(size.Width), long(size.Height));
  DrawText(dc, x, 40, text);
  std::snprintf(text, sizeof text, "Number of images :  %ld ", long(ImageCount));
  DrawText(dc, x, 60, text);
  DrawHistogram(dc, layout, histogram);
  return layout;
}

uvotest::GrabLayout PaintFrame(HDC dc, int clientHeight) {
  const uvotest::GrabLayout layout = uvotest::LayOutWithoutImage(clientHeight);
  RECT frame = {uvotest::kViewLeft, uvotest::kViewTop, layout.Right, layout.Bottom};
  FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  return layout;
}

// Runs at each paint, because the layout changes with the image and the window.
void PlaceControls(HWND dialog, HDC dc, const uvotest::GrabLayout& layout) {
  for (const uvotest::ControlRect& c :
       uvotest::LayOutControls(layout.ControlsX, layout.ControlsTop, layout.ControlHeight, layout.Bottom))
    MoveWindow(GetDlgItem(dialog, c.Id), c.Left, c.Top, c.Width, c.Height, TRUE);
  DrawText(dc, layout.ControlsX + 70, layout.ControlsTop + 185, "Sec ");
}

}  // namespace

bool CImageGrabDlg::OnPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(Window(), &paint);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkColor(dc, RGB(192, 192, 192));
  SetBkMode(dc, OPAQUE);
  RECT client;
  GetClientRect(Window(), &client);
  const int clientHeight = client.bottom - client.top;
  // Both paths return the layout they drew by, so the controls are placed beside the picture or
  // the empty frame alike.
  const uvotest::GrabLayout layout =
      ImageDib && ViewDib ? PaintImage(dc, clientHeight) : PaintFrame(dc, clientHeight);
  PlaceControls(Window(), dc, layout);
  EndPaint(Window(), &paint);
  return true;
}
