#pragma once
// The command texts the engine understands: "select * from <table>", keywords in any
// case, the table name plain, in [brackets] or in `backquotes`, optionally followed by
// blanks, line breaks and one semicolon.

#include <string>
#include <string_view>

namespace mdb {

// The table name of a "select * from <table>" command. Throws Error with a syntax
// description for any other text.
std::string parseSelectAll(std::string_view command);

}  // namespace mdb
