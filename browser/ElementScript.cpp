/*
 * Turns a page-script template into finished script text: the CSS form is kept or switched to
 * XPath first, and only then is the quoted selector filled in, so the switch works on unfilled
 * text.
 */
#include "browser/ElementScript.h"

namespace browser {

std::string elementTemplate(bool xpath, const char* cssForm) {
    std::string form = cssForm;
    if (!xpath) return form;
    const std::string_view css = scripts::kCssElements;
    const auto at = form.find(css);
    if (at != std::string::npos) form.replace(at, css.size(), scripts::kXpathElements);
    return scripts::kXpathHelper + form;
}

std::string elementListScript(bool xpath, const char* cssForm, const std::string& selector) {
    const std::string form = elementTemplate(xpath, cssForm);
    return script_fill::format(form.c_str(), quoteScriptText(selector).c_str());
}

}  // namespace browser
