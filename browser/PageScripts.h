#pragma once
// Every script text that the page operations send to a page, in one place.
// Texts are printf-style templates where they take values; callers escape
// selectors and values before filling them in.

namespace browser::scripts {

// --- navigation, load completion, frames and geometry ---

// Set in the current document before a navigation or reload; the next
// document starts without it, which tells the two documents apart.
inline constexpr const char* kReadinessMarker = "var qianfengzhuanyongbiaozhi='old';";

// The document's readyState, followed by "old" while the marked document is
// still the one answering.
inline constexpr const char* kLoadCompleteCheck =
    "if(typeof qianfengzhuanyongbiaozhi != \"undefined\" ? true : false){\n\n"
    "document.readyState+qianfengzhuanyongbiaozhi;\n}else{\ndocument.readyState;\n}";

inline constexpr const char* kFrameReadyState = "document.readyState";

// Defines qianfengxpath(expression), the array of nodes an XPath expression
// selects; XPath forms of the scripts below start with it.
inline constexpr const char* kXpathHelper =
    "function qianfengxpath(STR_XPATH){var xresult=document.evaluate(STR_XPATH,document,null,"
    "XPathResult.ANY_TYPE,null);var xnodes=[];var xres;while(xres=xresult.iterateNext()){xnodes.push(xres);}"
    "\r\nreturn xnodes;}\r\n";

// Scrolling: x, y for the window; selector, index, x, y for an element.
inline constexpr const char* kWindowScrollBy = "window.scrollBy(%d,%d)";
inline constexpr const char* kWindowScrollTo = "window.scrollTo(%d,%d)";
inline constexpr const char* kCssScrollBy = "document.querySelectorAll('%s')[%d].scrollBy(%d,%d)";
inline constexpr const char* kCssScrollTo = "document.querySelectorAll('%s')[%d].scrollTo(%d,%d)";
inline constexpr const char* kXpathScrollBy = "qianfengxpath('%s')[%d].scrollBy(%d,%d)";  // after kXpathHelper
inline constexpr const char* kXpathScrollTo = "qianfengxpath('%s')[%d].scrollTo(%d,%d)";  // after kXpathHelper

// Element geometry, filled with selector and index: "x,y" of the element's
// bounding box in its frame's viewport, and "width,height".
inline constexpr const char* kCssElementPosition =
    "function taptap2223(e){var r=e.getBoundingClientRect();return r.left+','+r.top;}"
    "taptap2223(document.querySelectorAll('%s')[%d]);";
inline constexpr const char* kXpathElementPosition =  // after kXpathHelper
    "function taptap2223(e){var r=e.getBoundingClientRect();return r.left+','+r.top;}"
    "taptap2223(qianfengxpath('%s')[%d]);";
inline constexpr const char* kCssElementSize =
    "function qianfeng_daxiao(e){var r=e.getBoundingClientRect();return r.width+','+r.height;}"
    "qianfeng_daxiao(document.querySelectorAll('%s')[%d]);";
inline constexpr const char* kXpathElementSize =  // after kXpathHelper
    "function qianfeng_daxiao(e){var r=e.getBoundingClientRect();return r.width+','+r.height;}"
    "qianfeng_daxiao(qianfengxpath('%s')[%d]);";

// An iframe learns its offset in its parent by message. The listener, run in
// the iframe's context with a fresh 13-digit token, keeps the last offset
// message; the parent then posts to each of its iframes where that iframe's
// content box starts; the iframe's answer is read back with kIframeOffsetRead
// as "token,x,y,qianfeng" (or "token,-1,-1" while nothing has arrived).
inline constexpr const char* kIframeOffsetListener =
    "var qianfengzuobiao666='%s';var qianfengzuobiao666xy='-1,-1';"
    "window.addEventListener('message',function(e){if(typeof e.data=='string'&&e.data.length<19&&"
    "e.data.indexOf(',qianfeng')>=0){qianfengzuobiao666xy=e.data;}});";
inline constexpr const char* kIframeOffsetPost =
    "function taptap95564(){var fs=document.querySelectorAll('iframe,frame');for(var i=0;i<fs.length;i++){"
    "var f=fs[i];if(!f.contentWindow)continue;var r=f.getBoundingClientRect();var s=getComputedStyle(f);"
    "var x=Math.round(r.left+f.clientLeft+parseFloat(s.paddingLeft||0));"
    "var y=Math.round(r.top+f.clientTop+parseFloat(s.paddingTop||0));"
    "f.contentWindow.postMessage(x+','+y+',qianfeng','*');}return fs.length;}taptap95564();";
inline constexpr const char* kIframeOffsetRead = "qianfengzuobiao666+','+qianfengzuobiao666xy;";

// --- end of navigation, load completion, frames and geometry ---

// --- content and element scripts ---
// Element scripts are written in their CSS form: kCssElements stands for the
// chosen elements. Their XPath form is kXpathHelper followed by the CSS form
// with kCssElements replaced by kXpathElements (see ScriptFill.h).
// Placeholders take the selector, then the index, then the operation's values.
inline constexpr const char* kCssElements = "document.querySelectorAll('%s')";
inline constexpr const char* kXpathElements = "qianfengxpath('%s')";

// Readers, also used with "html" and 0 for the whole document.
inline constexpr const char* kElementOuterHtml = "document.querySelectorAll('%s')[%d].outerHTML";
inline constexpr const char* kElementOuterText = "document.querySelectorAll('%s')[%d].outerText";
inline constexpr const char* kElementValue = "document.querySelectorAll('%s')[%d].value";
inline constexpr const char* kElementInnerText = "document.querySelectorAll('%s')[%d].innerText";
inline constexpr const char* kElementAttribute = "document.querySelectorAll('%s')[%d].getAttribute('%s')";
inline constexpr const char* kElementInnerHtml = "document.querySelectorAll('%s')[%d].innerHTML";
inline constexpr const char* kElementIsChecked = "document.querySelectorAll('%s')[%d].checked==true";
inline constexpr const char* kElementSelectedIndex = "document.querySelectorAll('%s')[%d].selectedIndex";
inline constexpr const char* kElementCount = "document.querySelectorAll('%s').length";

// Writers and actions.
inline constexpr const char* kElementSetValue = "document.querySelectorAll('%s')[%d].value='%s'";
inline constexpr const char* kElementSetInnerText = "document.querySelectorAll('%s')[%d].innerText='%s'";
inline constexpr const char* kElementSetAttribute = "document.querySelectorAll('%s')[%d].setAttribute('%s','%s')";
inline constexpr const char* kElementSetInnerHtml = "document.querySelectorAll('%s')[%d].innerHTML='%s'";
inline constexpr const char* kElementRemoveAttribute = "document.querySelectorAll('%s')[%d].removeAttribute('%s')";
inline constexpr const char* kElementFocus = "document.querySelectorAll('%s')[%d].focus()";
inline constexpr const char* kElementBlur = "document.querySelectorAll('%s')[%d].blur()";
inline constexpr const char* kElementClick = "document.querySelectorAll('%s')[%d].click()";
inline constexpr const char* kElementCheck = "document.querySelectorAll('%s')[%d].checked=true";
inline constexpr const char* kElementUncheck = "document.querySelectorAll('%s')[%d].checked=false";
inline constexpr const char* kElementSelectOption = "document.querySelectorAll('%s')[%d].options[%d].selected = true";
// An event is made first (its name fills it), then dispatched to the element;
// the XPath prefix goes between the two.
inline constexpr const char* kElementEventCreate =
    "var qianfengevent =new Event(\"%s\", {\"bubbles\":true, \"cancelable\":false});\r\n";
inline constexpr const char* kElementEventDispatch = "document.querySelectorAll('%s')[%d].dispatchEvent(qianfengevent);";

// Pictures.
inline constexpr const char* kCanvasDataUrl = "document.querySelectorAll('%s')[%d].toDataURL('%s')";
inline constexpr const char* kElementBackgroundImage = "document.querySelectorAll('%s')[%d].style.backgroundImage";
inline constexpr const char* kElementSrc = "document.querySelectorAll('%s')[%d].src";
// The absolute form of an address as the document resolves it.
inline constexpr const char* kAbsoluteUrl =
    "function qianfeng_zhuanhuanlujing(url){\r\n        var a = document.createElement('A');\r\n"
    "        a.href = url;\r\n        url = a.href;\r\n        return url;\r\n    };\r\n"
    "qianfeng_zhuanhuanlujing(\"%s\");";

// The second load marker: set in the current document, gone in the next one.
inline constexpr const char* kLoadMarkerSet = "var qianfengbiaozhu4841256='666';";
inline constexpr const char* kFreshLoadState =
    "if(typeof qianfengbiaozhu4841256 != \"undefined\" ? true : false){\n\ndocument.readyState+qianfengbiaozhu4841256;\n}"
    "else{\ndocument.readyState;\n}";
// --- end of content and element scripts ---

}  // namespace browser::scripts
