/*
 * Gives the form its description: the base class's unless that is empty, else JSON compiled in as
 * a resource.
 */
#include "window/Unit1.h"

#include <QFile>

#include "kit/errors.h"
#include "kit/words.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(kit::TComponent* owner) : kit::TForm(owner) {}

QByteArray TForm1::description() const {
  if (!TForm::description().isEmpty()) return TForm::description();
  // Resources linked from a static library may stay unregistered without this, and the open would
  // fail.
  Q_INIT_RESOURCE(window);
  QFile f(QStringLiteral(":/window/Unit1.json"));
  if (!f.open(QIODevice::ReadOnly))
    throw kit::EReadError(kit::qtr_("Resource %1 not found").arg(QStringLiteral("TForm1")));
  return f.readAll();
}
