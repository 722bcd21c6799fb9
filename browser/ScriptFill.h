#pragma once
// Filling the printf-style script templates of PageScripts.h.

#include <string>
#include <string_view>

namespace browser::script_fill {

// The template filled with the arguments, as snprintf would, of any length.
std::string format(const char* templateText, ...) __attribute__((format(printf, 1, 2)));

// `text` (GBK) ready to go between the single or double quotes of a script
// string: backslashes, both quotes, line breaks and other control characters
// are escaped, so no text can end the string early and the script reads it
// exactly as given (CSS escapes such as "#a\.b" included). GBK double-byte
// characters are copied whole, since their second byte may be a backslash.
std::string quoteScriptText(std::string_view text);

}  // namespace browser::script_fill
