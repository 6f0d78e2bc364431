/*
 * Defines the module's global pointer and supplies its JSON description: the base class's when
 * that is not empty, otherwise the one compiled into the program.
 */
#include "store/Unit2.h"

#include <QFile>

#include "kit/errors.h"
#include "kit/words.h"

Tdm2* dm2 = nullptr;

Tdm2::Tdm2(kit::TComponent* owner) : kit::TDataModule(owner) {}

QByteArray Tdm2::description() const {
  if (!TDataModule::description().isEmpty()) return TDataModule::description();
  // A resource in a static library must be registered by hand, or the linker may drop it.
  Q_INIT_RESOURCE(store);
  QFile f(QStringLiteral(":/store/Unit2.json"));
  if (!f.open(QIODevice::ReadOnly))
    throw kit::EReadError(kit::qtr_("Resource %1 not found").arg(QStringLiteral("Tdm2")));
  return f.readAll();
}
