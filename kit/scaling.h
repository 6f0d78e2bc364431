#pragma once
// Scaling a stored layout to the screen as a window loads.
//
// A stored layout is for a screen of a given density (pixels per inch) on which the text
// "0" in the window font is a given number of pixels high. Densities here are Qt's
// logical ones, in device-independent pixels: where Qt itself maps those to more device
// pixels (a device-pixel ratio from QT_SCALE_FACTOR or from the desktop), it reports the
// density without that ratio, so the layout is never scaled for it a second time.

#include <QFont>

namespace kit {

// a * b / c rounded to the nearest whole number, halves away from zero.
// REQUIRES: c > 0.
int mulDiv(int a, int b, int c);

// What scaling at load measures. Tests put a measure of their own in place.
class ScreenMeasure {
 public:
  ScreenMeasure() = default;
  virtual ~ScreenMeasure() = default;
  ScreenMeasure(const ScreenMeasure&) = delete;
  ScreenMeasure& operator=(const ScreenMeasure&) = delete;

  // The primary screen's logical density, as the desktop sets it and Qt reports it.
  virtual int pixelsPerInch() const;
  // The height of the text "0" in `font`: its character cell, as a text extent is measured.
  virtual int textHeight(const QFont& font) const;

  static const ScreenMeasure& current();
  // REQUIRES: `measure` outlives its use; nullptr puts the screen's own back.
  static void setCurrent(const ScreenMeasure* measure);
};

}  // namespace kit
