/*
 * Rounds scaled lengths, and measures the screen's density and text height through a measure that
 * setCurrent() can replace.
 */
#include "kit/scaling.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>

namespace kit {
namespace {

const ScreenMeasure*& override() {
  static const ScreenMeasure* m = nullptr;
  return m;
}

}  // namespace

int mulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  // Adding c / 2 to the magnitude rounds halves outwards: -5 * 1 / 2 gives (5 + 1) / 2 = 3, then
  // -3.
  const long long q = (std::llabs(p) + c / 2) / c;
  return static_cast<int>(p < 0 ? -q : q);
}

int ScreenMeasure::pixelsPerInch() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the density is 96.
  return screen ? qRound(screen->logicalDotsPerInch()) : 96;
}

int ScreenMeasure::textHeight(const QFont& font) const {
  return QFontMetrics(font).height();
}

const ScreenMeasure& ScreenMeasure::current() {
  static const ScreenMeasure screen;
  return override() ? *override() : screen;
}

void ScreenMeasure::setCurrent(const ScreenMeasure* measure) {
  override() = measure;
}

}  // namespace kit
