#pragma once
// Every failure of the engine is an mdb::Error whose what() is a plain, complete sentence
// fit to show a user (for example "Could not find file '/home/t/chose.mdb'.").

#include <stdexcept>
#include <string>

namespace mdb {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace mdb
