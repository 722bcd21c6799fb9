#pragma once
// Filling the printf-style script templates of PageScripts.h.

#include <string>

namespace browser::script_fill {

// The template filled with the arguments, as snprintf would, of any length.
std::string format(const char* templateText, ...) __attribute__((format(printf, 1, 2)));

// A selector (GBK) ready to go between the single quotes of a script
// string: quotes and backslashes are escaped, so the script reads the
// selector exactly as given (CSS escapes such as "#a\.b" included), and
// line breaks become escapes. A double-byte character is copied whole, since
// its second byte may be a backslash.
std::string quoteSelector(const std::string& selector);

}  // namespace browser::script_fill
