// Element scripts: reading and changing the elements a CSS selector or an
// XPath expression picks, one script run per operation. Selectors and every
// inserted text are quoted for the script string they go into.

#include "browser/ElementScript.h"
#include "browser/PageScripts.h"
#include "browser/PageSession.h"

namespace browser {
namespace {

using namespace scripts;

// Result kinds of a script run. The record starts zeroed, so a failed run
// reads as empty text, false or 0.

// The script ran to its end. An error reply (a context that is gone, say)
// is answered too, but brings no result, so it has no type.
bool ranClean(PageSession& page, const std::string& script, const std::string* context, EvalResult& result) {
    // The order matters: evaluate fills the record before its type and exception flag are read. A
    // script without a value still passes, since its type is "undefined" and not empty.
    return page.evaluate(script, context, &result) && !result.type.empty() && !result.hasException;
}

// For operations whose outcome is only whether the script ran; the value it returned is dropped.
bool runs(PageSession& page, const std::string& script, const std::string* context) {
    EvalResult result;
    return ranClean(page, script, context, result);
}

// Only a string result fills the text, so a failed run, a thrown error and a result of another
// type all read the same as an empty string.
std::string textOf(PageSession& page, const std::string& script, const std::string* context) {
    EvalResult result;
    page.evaluate(script, context, &result);
    return result.stringValue;
}

// A number, or -1 when the run failed or threw.
int numberOf(PageSession& page, const std::string& script, const std::string* context) {
    EvalResult result;
    // A clean run whose result is not a number gives 0, the record's starting value, and not -1.
    return ranClean(page, script, context, result) ? result.intValue : -1;
}

}  // namespace

// Like the other setters, true means the script ran without throwing. The quoted text is a
// temporary, but it lives until the whole call expression ends, so the pointer stays valid while
// the script is filled in.
bool PageSession::setElementValue(const std::string& value, const std::string& selector, int index,
                                  const std::string* context) {
    return runs(*this, elementScript(m_xpathMode, kElementSetValue, selector, index, quoteScriptText(value).c_str()),
                context);
}

bool PageSession::setElementInnerText(const std::string& text, const std::string& selector, int index,
                                      const std::string* context) {
    return runs(*this, elementScript(m_xpathMode, kElementSetInnerText, selector, index, quoteScriptText(text).c_str()),
                context);
}

// The script takes the name before the value, the reverse of this function's own parameters;
// swapping the two would compile and set the wrong attribute.
bool PageSession::setElementAttribute(const std::string& value, const std::string& name, const std::string& selector,
                                      int index, const std::string* context) {
    return runs(*this,
                elementScript(m_xpathMode, kElementSetAttribute, selector, index, quoteScriptText(name).c_str(),
                              quoteScriptText(value).c_str()),
                context);
}

bool PageSession::setElementInnerHtml(const std::string& html, const std::string& selector, int index,
                                      const std::string* context) {
    return runs(*this, elementScript(m_xpathMode, kElementSetInnerHtml, selector, index, quoteScriptText(html).c_str()),
                context);
}

// Empty text can mean an element without text as well as a run that failed; a caller that must
// tell them apart can ask elementExists first.
std::string PageSession::getElementOuterText(const std::string& selector, int index, const std::string* context) {
    return textOf(*this, elementScript(m_xpathMode, kElementOuterText, selector, index), context);
}

std::string PageSession::getElementOuterHtml(const std::string& selector, int index, const std::string* context) {
    return textOf(*this, elementScript(m_xpathMode, kElementOuterHtml, selector, index), context);
}

std::string PageSession::getElementValue(const std::string& selector, int index, const std::string* context) {
    return textOf(*this, elementScript(m_xpathMode, kElementValue, selector, index), context);
}

std::string PageSession::getElementInnerText(const std::string& selector, int index, const std::string* context) {
    return textOf(*this, elementScript(m_xpathMode, kElementInnerText, selector, index), context);
}

// The name is quoted like any inserted text, so quotes within it cannot end the script string
// early.
std::string PageSession::getElementAttribute(const std::string& name, const std::string& selector, int index,
                                             const std::string* context) {
    return textOf(*this, elementScript(m_xpathMode, kElementAttribute, selector, index, quoteScriptText(name).c_str()),
                  context);
}

std::string PageSession::getElementInnerHtml(const std::string& selector, int index, const std::string* context) {
    return textOf(*this, elementScript(m_xpathMode, kElementInnerHtml, selector, index), context);
}

// Focus and blur are separate scripts, and the flag chooses which one runs; both take the same
// selector and index.
bool PageSession::focusElement(bool focus, const std::string& selector, int index, const std::string* context) {
    return runs(*this, elementScript(m_xpathMode, focus ? kElementFocus : kElementBlur, selector, index), context);
}

bool PageSession::dispatchElementEvent(const std::string& eventName, const std::string& selector, int index,
                                       const std::string* context) {
    // The event is made before the XPath helper, which goes just before the dispatch.
    const std::string script = script_fill::format(kElementEventCreate, quoteScriptText(eventName).c_str()) +
                               elementScript(m_xpathMode, kElementEventDispatch, selector, index);
    // Both parts go out as one script, so the event made by the first is still at hand when the
    // second dispatches it.
    return runs(*this, script, context);
}

// evaluate marks its runs as user gestures, so a click handler may do what browsers allow only
// after a user's action, such as opening a window.
bool PageSession::clickElement(const std::string& selector, int index, const std::string* context) {
    return runs(*this, elementScript(m_xpathMode, kElementClick, selector, index), context);
}

bool PageSession::setElementChecked(bool checked, const std::string& selector, int index, const std::string* context) {
    return runs(*this, elementScript(m_xpathMode, checked ? kElementCheck : kElementUncheck, selector, index), context);
}

// Two indexes are in play: `index` picks the element among the selector's matches and
// `optionIndex` the option within it. The latter is a number and goes in unquoted.
bool PageSession::selectOption(int optionIndex, const std::string& selector, int index, const std::string* context) {
    return runs(*this, elementScript(m_xpathMode, kElementSelectOption, selector, index, optionIndex), context);
}

// False covers a cleared box as well as a run that failed, since the flag is set only by a boolean
// result.
bool PageSession::isElementChecked(const std::string& selector, int index, const std::string* context) {
    EvalResult result;
    evaluate(elementScript(m_xpathMode, kElementIsChecked, selector, index), context, &result);
    return result.boolValue;
}

// A -1 has two meanings: the DOM gives it for a list with nothing selected, and numberOf gives it
// for a failed run.
int PageSession::getSelectedIndex(const std::string& selector, int index, const std::string* context) {
    return numberOf(*this, elementScript(m_xpathMode, kElementSelectedIndex, selector, index), context);
}

bool PageSession::removeElementAttribute(const std::string& name, const std::string& selector, int index,
                                         const std::string* context) {
    return runs(*this,
                elementScript(m_xpathMode, kElementRemoveAttribute, selector, index, quoteScriptText(name).c_str()),
                context);
}

// Derived from the number of matches instead of touching the element: with 3 matches index 2
// exists and index 3 does not.
bool PageSession::elementExists(const std::string& selector, int index, const std::string* context) {
    // No element stands at a negative index.
    if (index < 0) return false;
    EvalResult result;
    // The list script takes no index, as it counts all matches. A failed run leaves the count at
    // 0, so that no index passes.
    evaluate(elementListScript(m_xpathMode, kElementCount, selector), context, &result);
    return index < result.intValue;
}

// Tells a failed run (-1) from a selector that matches nothing (0), which elementExists reports
// alike.
int PageSession::elementCount(const std::string& selector, const std::string* context) {
    return numberOf(*this, elementListScript(m_xpathMode, kElementCount, selector), context);
}

}  // namespace browser
