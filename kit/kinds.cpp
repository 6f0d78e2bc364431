/*
 * Fills the loader's class table with the kit's data access, action and control classes, so that
 * stored descriptions can name them.
 */
#include "kit/kinds.h"

#include "kit/action.h"
#include "kit/ado.h"
#include "kit/bitbtn.h"
#include "kit/datasource.h"
#include "kit/dbactions.h"
#include "kit/dbedit.h"
#include "kit/groupbox.h"
#include "kit/label.h"
#include "kit/loader.h"
#include "kit/radiobutton.h"

namespace kit {

// A replacement class registered before this call survives it; one added afterwards must use
// registerComponentClass, which overwrites the entry.
void registerKitKinds() {
  // Data access.
  registerComponentClassIfAbsent<TDataSource>();
  registerComponentClassIfAbsent<TADOConnection>();
  registerComponentClassIfAbsent<TADOTable>();
  registerComponentClassIfAbsent<TADOQuery>();
  // Actions.
  registerComponentClassIfAbsent<TActionList>();
  registerComponentClassIfAbsent<TDataSetPrior>();
  registerComponentClassIfAbsent<TDataSetNext>();
  // Controls.
  registerComponentClassIfAbsent<TLabel>();
  registerComponentClassIfAbsent<TDBEdit>();
  registerComponentClassIfAbsent<TBitBtn>();
  registerComponentClassIfAbsent<TGroupBox>();
  registerComponentClassIfAbsent<TRadioButton>();
}

}  // namespace kit
