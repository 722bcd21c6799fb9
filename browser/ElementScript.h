#pragma once
// Building the element scripts of PageScripts.h: texts quoted for a script
// string, and the CSS or XPath form of a template chosen by the page's
// selector mode.

#include "browser/PageScripts.h"
#include "browser/ScriptFill.h"

#include <string>
#include <string_view>

namespace browser {

using script_fill::quoteScriptText;

// The template in its CSS form, or in its XPath form (the XPath helper first,
// then the template with its element list taken from the helper).
std::string elementTemplate(bool xpath, const char* cssForm);

// An element script: the template in the form `xpath` asks for, filled with
// the quoted selector, the index, then `values` (quoted texts as const char*,
// or numbers, in the template's order).
template <class... Values>
std::string elementScript(bool xpath, const char* cssForm, const std::string& selector, int index,
                          const Values&... values) {
    const std::string form = elementTemplate(xpath, cssForm);
    return script_fill::format(form.c_str(), quoteScriptText(selector).c_str(), index, values...);
}

// The same for a template over the whole element list (selector only).
std::string elementListScript(bool xpath, const char* cssForm, const std::string& selector);

}  // namespace browser
