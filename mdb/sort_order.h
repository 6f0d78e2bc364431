#pragma once
// Jet 4's General (Legacy) sort order, in which the engine writes text index keys of the
// banks it makes: which text it can key. An index over text holding any other character
// cannot be written (the engine refuses the row).

#include <string>
#include <string_view>

namespace mdb {

// True when the engine knows the place in the sort order of every character of `utf8`;
// otherwise false, with the first unknown character in `unknown` when given.
bool sortOrderKnows(std::string_view utf8, std::string* unknown = nullptr);

}  // namespace mdb
