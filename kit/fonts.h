#pragma once
// Fonts named by stored descriptions, mapped to fonts installed on this machine.
//
// Descriptions name Windows faces ("MS Sans Serif", "隶书") and give a character height in
// pixels. Where the named face is missing, a substitute of the same pixel size, weight
// and colour stands in; CJK characters fall back to an installed CJK face.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>

namespace kit {

// Registers the substitutes for the Windows faces the descriptions use. Idempotent;
// makeFont() calls it, so callers only need it before building fonts by hand.
// REQUIRES: a QGuiApplication exists.
void installFontSubstitutes();

// A font of `family` whose em height is `pixelHeight` pixels (a Windows character height).
// REQUIRES: a QGuiApplication exists.
QFont makeFont(const QString& family, int pixelHeight, bool bold = false, bool italic = false,
               bool underline = false, bool strikeOut = false);

// Colours by the names descriptions store: system colours ("clWindowText", "clBtnFace",
// "clWindow") and fixed ones ("clRed", "clBlack", ...), or "#rrggbb". Unknown names give
// an invalid QColor.
QColor colorByName(const QString& name);

// A control's or window's font as a description stores it ("Font.Name", "Font.Height",
// ...). Height < 0 is the character height in pixels, > 0 the cell height; both are
// taken as the pixel size. Every change emits changed().
class TFont : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Charset READ charset WRITE setCharset)
  Q_PROPERTY(QString Color READ colorName WRITE setColorName)
  Q_PROPERTY(int Height READ height WRITE setHeight)
  Q_PROPERTY(QString Name READ name WRITE setName)
  Q_PROPERTY(QStringList Style READ style WRITE setStyle)  // fsBold, fsItalic, ...

 public:
  explicit TFont(QObject* parent = nullptr) : QObject(parent) {}

  QString charset() const { return charset_; }
  void setCharset(const QString& v);
  QString colorName() const { return color_; }
  void setColorName(const QString& v);
  int height() const { return height_; }
  void setHeight(int v);
  QString name() const { return name_; }
  void setName(const QString& v);
  QStringList style() const { return style_; }
  void setStyle(const QStringList& v);

  void assign(const TFont& other);  // copies every setting, one changed()
  QFont font() const;               // the installed font standing in
  QColor color() const;             // the text colour

 signals:
  void changed();

 private:
  QString charset_ = QStringLiteral("DEFAULT_CHARSET");
  QString color_ = QStringLiteral("clWindowText");
  int height_ = -11;
  QString name_ = QStringLiteral("MS Sans Serif");
  QStringList style_;
};

}  // namespace kit
