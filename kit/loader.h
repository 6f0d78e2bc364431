#pragma once
// The loader: builds a module's components from a stored description.
//
// A description is JSON:
//   { "class": "TDataModule1", "name": "DataModule1",
//     "properties": [ ["OldCreateOrder", true], ["Left", 192], ... ],
//     "components": [ { "class": "TADOConnection", "name": "ADOConnection1",
//                       "properties": [ ["Connected", true], ... ],
//                       "components": [ ... nested: enclosed controls ... ] }, ... ] }
// Properties are a list of [name, value] pairs because their order matters (they are set
// in stored order). Values: booleans, numbers, strings; an enumeration's key as a string
// ("cmShareDenyNone"); a list of strings for a string-list property (SQL); a dotted name
// ("Font.Height") sets a property of the object a QObject* property holds; a string for a
// property typed as a pointer to a component names that component ("ADOConnection1", or
// "DataModule1.ADOQuery1" in another module).
//
// Loading order:
//  1. Components are made in stored order (owner: the module; nested ones also get
//     setParentComponent with the enclosing component) and their properties set. Each is
//     flagged loading, so stored Connected/Active settings are only noted.
//     A module property of pointer type named like a new component is set to it.
//  2. References to the module's own components are bound, each to the component of that
//     name or to nothing; a dotted name naming none of them joins the pending references.
//  3. The process-wide pending references are retried (module.h).
//  4. After-load steps: the module first, then the components in the order their reading
//     finished (a container after the components inside it). Each step is guarded on its
//     own: a failure is handed to the application's report hook and the next step runs.
// A description that cannot be read throws EReadError (steps 1-2), before any after-load.

#include <functional>

#include <QByteArray>
#include <QString>

#include "kit/component.h"

namespace kit {

class TModule;

using ComponentFactory = std::function<TComponent*(TComponent* owner)>;

// Makes class `className` known to the loader. A later registration replaces an earlier.
void registerComponentClass(const QString& className, ComponentFactory factory);
template <class T>
void registerComponentClass() {
  registerComponentClass(className(&T::staticMetaObject),
                         [](TComponent* owner) -> TComponent* { return new T(owner); });
}
// The same, unless a class of that name is known already (a test's stand-in stays).
void registerComponentClassIfAbsent(const QString& className, ComponentFactory factory);
template <class T>
void registerComponentClassIfAbsent() {
  registerComponentClassIfAbsent(className(&T::staticMetaObject),
                                 [](TComponent* owner) -> TComponent* { return new T(owner); });
}

// Loads `description` into `module`. REQUIRES: module owns no components yet.
void loadModule(TModule* module, const QByteArray& description);

}  // namespace kit
