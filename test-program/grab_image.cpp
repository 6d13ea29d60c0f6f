/*
 * Plans and then writes the bitmap for a fetched file. PlanGrabBitmap turns the head check into a
 * GrabCheck and sizes; the caller provides BlockSize bytes and hands the same data and plan to
 * WriteGrabBitmap.
 */
#include "test-program/grab_image.h"

namespace uvotest {
namespace {

GrabCheck CheckOf(zq::DibCheck check, const zq::ImageFileHead& head) {
  switch (check) {
    case zq::DibCheck::Ok:
      return head.Width == 0 || head.Height == 0 ? GrabCheck::NoPixels : GrabCheck::Image;
    case zq::DibCheck::UnknownKind:
      return GrabCheck::Pattern;
    case zq::DibCheck::Short:
      return GrabCheck::Short;
    case zq::DibCheck::TooLarge:
      return GrabCheck::TooLarge;
  }
  return GrabCheck::Short;
}

void WritePattern(const GrabPlan& plan, uint8_t* pixels) {
  for (uint32_t r = 0; r < plan.Height; ++r) {
    uint8_t* row = pixels + uint64_t(r) * plan.Stride;
    // Dark where row and column agree in their low four bits, giving diagonals 16 apart: row 17,
    // column 1 is 0.
    for (uint32_t c = 0; c < plan.Width; ++c) row[c] = (r & 15) == (c & 15) ? 0 : 255;
  }
}

}  // namespace

GrabPlan PlanGrabBitmap(const uint8_t* data, uint64_t length) {
  GrabPlan plan;
  // The head is passed by reference, so CheckOf reads it after PlanDib has filled it.
  plan.Check = CheckOf(zq::PlanDib(data, length, zq::DIB_WITH_PALETTE, plan.Dib), plan.Dib.Head);
  if (plan.Check == GrabCheck::Image) {
    plan.Width = plan.Dib.Head.Width;
    plan.Height = plan.Dib.Head.Height;
    plan.Stride = plan.Dib.Stride;
    plan.BlockSize = plan.Dib.TotalSize;
  } else if (plan.Check == GrabCheck::Pattern) {
    // A side of 256 is a multiple of 4, so the rows need no fill bytes.
    plan.Width = plan.Height = plan.Stride = kPatternSide;
    plan.BlockSize = uint64_t(kPatternSide) * kPatternSide + zq::kDibHeaderSize + zq::kDibPaletteSize;
  }
  return plan;
}

void WriteGrabBitmap(const uint8_t* data, const GrabPlan& plan, uint8_t* out) {
  if (plan.Check == GrabCheck::Image) {
    zq::WriteDib(data, plan.Dib, zq::DIB_WITH_PALETTE, out);
    return;
  }
  WritePattern(plan, zq::WriteDibHead(out, plan.Width, plan.Height, zq::DIB_WITH_PALETTE));
}

}  // namespace uvotest
