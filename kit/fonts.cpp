/*
 * Turns the font and colour settings of stored descriptions into Qt objects. TFont keeps the
 * settings as raw text and numbers and converts them only when font() or color() is called,
 * through makeFont() and colorByName(). Its setters just store and signal, so a listener such as
 * TForm reads the new result back. The substitute table belongs to the whole application and is
 * filled before the first font is built.
 */
#include "kit/fonts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <QStringList>

namespace kit {
namespace {

// DejaVu Sans at 11 pixels has the 13-pixel cell that the stored layouts were made for;
// WenQuanYi Zen Hei (fonts-wqy-zenhei) carries the Chinese texts.
const QStringList kSansSubstitutes = {"DejaVu Sans", "Noto Sans", "WenQuanYi Zen Hei"};
const QStringList kCjkSubstitutes = {"WenQuanYi Zen Hei", "Noto Sans CJK SC", "AR PL UMing CN"};

}  // namespace

void installFontSubstitutes() {
  static bool done = false;
  if (done) return;
  done = true;
  QStringList sans = kSansSubstitutes;
  // Appends only the faces not yet listed: WenQuanYi Zen Hei is skipped, so Noto Sans CJK SC and
  // AR PL UMing CN follow as fourth and fifth choice.
  for (const QString& cjk : kCjkSubstitutes)
    if (!sans.contains(cjk)) sans << cjk;
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), sans);
  QFont::insertSubstitutions(QStringLiteral("隶书"), kCjkSubstitutes);
  QFont::insertSubstitutions(QStringLiteral("LiSu"), kCjkSubstitutes);
}

QFont makeFont(const QString& family, int pixelHeight, bool bold, bool italic, bool underline,
               bool strikeOut) {
  installFontSubstitutes();
  QFont f(family);
  // Qt rejects pixel sizes of zero or less, so a height of 0 becomes 1.
  f.setPixelSize(pixelHeight > 0 ? pixelHeight : 1);
  f.setBold(bold);
  f.setItalic(italic);
  f.setUnderline(underline);
  f.setStrikeOut(strikeOut);
  // Only whole-pixel glyph positions match the stored pixel layout.
  f.setHintingPreference(QFont::PreferFullHinting);
  return f;
}

QColor colorByName(const QString& name) {
  // Read on each call, so system colours follow a palette change; the fixed table below is built
  // once.
  const QPalette pal = QGuiApplication::palette();
  if (name == QLatin1String("clWindowText"))
    return pal.color(QPalette::Active, QPalette::WindowText);
  if (name == QLatin1String("clBtnFace")) return pal.color(QPalette::Active, QPalette::Button);
  if (name == QLatin1String("clWindow")) return pal.color(QPalette::Active, QPalette::Base);
  if (name == QLatin1String("clBtnText")) return pal.color(QPalette::Active, QPalette::ButtonText);
  static const QHash<QString, QColor> fixed = {
      {"clBlack", QColor(0, 0, 0)},        {"clMaroon", QColor(128, 0, 0)},
      {"clGreen", QColor(0, 128, 0)},      {"clOlive", QColor(128, 128, 0)},
      {"clNavy", QColor(0, 0, 128)},       {"clPurple", QColor(128, 0, 128)},
      {"clTeal", QColor(0, 128, 128)},     {"clGray", QColor(128, 128, 128)},
      {"clSilver", QColor(192, 192, 192)}, {"clRed", QColor(255, 0, 0)},
      {"clLime", QColor(0, 255, 0)},       {"clYellow", QColor(255, 255, 0)},
      {"clBlue", QColor(0, 0, 255)},       {"clFuchsia", QColor(255, 0, 255)},
      {"clAqua", QColor(0, 255, 255)},     {"clWhite", QColor(255, 255, 255)},
  };
  // The lookup is case-sensitive: "clRed" is found, "clred" ends as an invalid colour.
  if (auto it = fixed.find(name); it != fixed.end()) return *it;
  if (name.startsWith(QLatin1Char('#'))) return QColor::fromString(name);
  return QColor();
}

}  // namespace kit

namespace kit {

void TFont::setCharset(const QString& v) {
  charset_ = v;
  emit changed();
}
void TFont::setColorName(const QString& v) {
  color_ = v;
  emit changed();
}
void TFont::setHeight(int v) {
  height_ = v;
  emit changed();
}
void TFont::setName(const QString& v) {
  name_ = v;
  emit changed();
}
void TFont::setStyle(const QStringList& v) {
  style_ = v;
  emit changed();
}

void TFont::assign(const TFont& other) {
  // Copies the fields directly instead of through the setters, so no listener sees a half-copied
  // font.
  charset_ = other.charset_;
  color_ = other.color_;
  height_ = other.height_;
  name_ = other.name_;
  style_ = other.style_;
  emit changed();
}

QFont TFont::font() const {
  // Drops the sign: -11 and 11 both give 11 pixels. The charset plays no part here.
  return makeFont(name_, height_ < 0 ? -height_ : height_, style_.contains("fsBold"),
                  style_.contains("fsItalic"), style_.contains("fsUnderline"),
                  style_.contains("fsStrikeOut"));
}

QColor TFont::color() const {
  // An unknown or malformed name falls back to the window text colour, so callers need no validity
  // check.
  const QColor c = colorByName(color_);
  return c.isValid() ? c : colorByName(QStringLiteral("clWindowText"));
}

}  // namespace kit
