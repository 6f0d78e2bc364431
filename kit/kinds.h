#pragma once
// The one list of the component kinds that stored descriptions may name.

namespace kit {

// Makes every kind of kit's components known to the loader, each unless a class of its
// name is known already. A program calls it once before it creates its modules (the
// loader knows no kind of its own); calling it again does nothing new.
void registerKitKinds();

}  // namespace kit
