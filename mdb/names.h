#pragma once
// The rule by which Access tells object names apart (tables, columns, indexes): letters are
// compared without regard to case, in every script, by Unicode's simple case folding;
// nothing else is folded (no accents dropped, no widths or Turkish dotted I merged).

#include <string>
#include <string_view>

namespace mdb {

// True when the UTF-8 names `a` and `b` name the same object.
bool sameName(std::string_view a, std::string_view b);

// `name` (UTF-8) with every letter folded: equal keys for names that sameName finds equal.
std::string nameKey(std::string_view name);

}  // namespace mdb
