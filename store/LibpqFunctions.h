#pragma once
// libpq is opened when the program first talks to a PostgreSQL server (see
// support/LazyLibrary.h); LibpqFunctions.cpp forwards its functions.

#include <string>

namespace store {

// Why libpq could not be opened; empty when it is open.
std::string libpqLoadError();

}  // namespace store
