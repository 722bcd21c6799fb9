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

// The document's address, its HTTP status as the navigation timing has it,
// its readyState, and the error code of an error page (from the data the
// page is built from, which is there before the page has drawn it), as one
// JSON text.
inline constexpr const char* kDocumentState =
    "JSON.stringify({url:location.href,status:((performance.getEntriesByType('navigation')[0]||{}).responseStatus)||0,"
    "ready:document.readyState,error:String((typeof loadTimeDataRaw!=='undefined'&&loadTimeDataRaw.errorCode)||"
    "(document.querySelector('.error-code')||{}).textContent||'').trim()})";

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
inline constexpr const char* kElementEventDispatch =
    "document.querySelectorAll('%s')[%d].dispatchEvent(qianfengevent);";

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

// --- WebSocket hook ---
// Installed as a script on new documents: keeps the document's WebSockets
// in QianFeng_WS_SZ (ids from 1 in QianFeng_WS_ID), applies the rules of
// QianFeng_WS_GZ ({NR content, TH replacement, FX pass type, GZ rule kind
// 1 first match / 2 every match / 3 regular-expression literal, JS true for
// received data, ID socket id}) and the per-socket callbacks
// window['QianFeng_WSFun_FS_'+id] (sent) and ['QianFeng_WSFun_JS_'+id]
// (received), with the wsHook before/after/modifyUrl hooks around them.
inline constexpr const char* kSocketHook =
    "(function(){\n"
    "if(typeof QianFeng_WS_SZ!=='undefined')return;\n"
    "console.log('\\u6ce8\\u5165QianFeng_WS_SZ');\n"
    "window.QianFeng_WS_SZ=[];window.QianFeng_WS_ID=1;window.QianFeng_WS_GZ=[];\n"
    "var hook=window.wsHook={};\n"
    "hook.resetHooks=function(){hook.before=function(data,url,socket){return data;};"
    "hook.after=function(event,url,socket){return event;};hook.modifyUrl=function(url){return url;};};\n"
    "hook.resetHooks();\n"
    "function literal(text){var end=text.lastIndexOf('/');if(text.charAt(0)!=='/'||end<1)return null;"
    "return new RegExp(text.substring(1,end),text.substring(end+1));}\n"
    "function applyRules(data,id,received){for(var i=0;i<QianFeng_WS_GZ.length;i++){var r=QianFeng_WS_GZ[i];"
    "if(r.ID!=id||r.JS!==received)continue;var re=null;"
    "try{if(r.GZ==1)re=new RegExp(r.NR);else if(r.GZ==2)re=new RegExp(r.NR,'g');else if(r.GZ==3)re=literal(r.NR);}"
    "catch(e){re=null;}if(re)data=data.replace(re,r.TH);}return data;}\n"
    "function copyEvent(e){var c={};for(var k in e){var v=e[k];c[k]=typeof v==='function'?v.bind(e):v;}return c;}\n"
    "var RealSocket=window.WebSocket;\n"
    "function HookedSocket(url,protocols){\n"
    "url=hook.modifyUrl(url);\n"
    "var ws=protocols!==undefined?new RealSocket(url,protocols):new RealSocket(url);\n"
    "var id=QianFeng_WS_ID;ws.QianFeng_WS_ID=id;QianFeng_WS_ID++;QianFeng_WS_SZ.push(ws);\n"
    "var realSend=ws.send;\n"
    "ws.send=function(data){var f=window['QianFeng_WSFun_FS_'+id];if(typeof f==='function')data=f(data);"
    "if(typeof data==='string')data=applyRules(data,id,false);data=hook.before(data,ws.url,ws);"
    "return realSend.call(ws,data);};\n"
    "var realAdd=ws.addEventListener;\n"
    "ws.addEventListener=function(type,listener,options){if(type==='message'&&listener){"
    "var wrapped=function(e){var out=hook.after(copyEvent(e),ws.url,ws);if(out===null)return;"
    "return typeof listener==='function'?listener.call(ws,out):listener.handleEvent(out);};"
    "return realAdd.call(ws,type,wrapped,options);}return realAdd.call(ws,type,listener,options);};\n"
    "Object.defineProperty(ws,'onmessage',{configurable:true,set:function(handler){"
    "realAdd.call(ws,'message',function(e){var out=hook.after(copyEvent(e),ws.url,ws);if(out===null)return;"
    "if(out.data!==undefined&&out.data!==null){var f=window['QianFeng_WSFun_JS_'+id];"
    "if(typeof f==='function')out.data=f(out.data);"
    "if(typeof out.data==='string')out.data=applyRules(out.data,id,true);}"
    "if(typeof handler==='function')handler.call(ws,out);},false);}});\n"
    "return ws;}\n"
    "HookedSocket.prototype=RealSocket.prototype;\n"
    "['CONNECTING','OPEN','CLOSING','CLOSED'].forEach(function(k){HookedSocket[k]=RealSocket[k];});\n"
    "window.WebSocket=HookedSocket;\n"
    "})();";

// JSON text {"zu":[{QianFeng_WS_ID, binaryType, readyState, url}, ...]} of
// the document's sockets; empty without the hook.
inline constexpr const char* kSocketList =
    "(function(){if(typeof QianFeng_WS_SZ==='undefined')return '';var zu=[];"
    "for(var i=0;i<QianFeng_WS_SZ.length;i++){var s=QianFeng_WS_SZ[i];"
    "zu.push({QianFeng_WS_ID:s.QianFeng_WS_ID,binaryType:s.binaryType,readyState:s.readyState,url:s.url});}"
    "return JSON.stringify({zu:zu});})()";

// Sends on socket id (%d) the text (%s); true when the socket was there.
inline constexpr const char* kSocketSend =
    "var id_asdg55=%d;var data_asdg55='%s';var gadg7=false;"
    "(function(){if(typeof QianFeng_WS_SZ==='undefined')return;for(var i=0;i<QianFeng_WS_SZ.length;i++){"
    "if(QianFeng_WS_SZ[i].QianFeng_WS_ID==id_asdg55){QianFeng_WS_SZ[i].send(data_asdg55);gadg7=true;break;}}})();"
    "gadg7;";

// JSON text of binaryType, readyState and url of socket id (%d); "{}" when
// there is none.
inline constexpr const char* kSocketInfo =
    "(function(){var o={};if(typeof QianFeng_WS_SZ!=='undefined'){for(var i=0;i<QianFeng_WS_SZ.length;i++){"
    "var s=QianFeng_WS_SZ[i];if(s.QianFeng_WS_ID==%d){o={binaryType:s.binaryType,readyState:s.readyState,url:s.url};"
    "break;}}}return JSON.stringify(o);})()";

// Rules, filled with NR (%s), TH (%s), FX (%d), GZ (%d), JS (%s: true or
// false) and ID (%d). Adding keeps one rule of each kind; both answer true
// while the hook is there.
inline constexpr const char* kSocketRuleAdd =
    "(function(){if(typeof QianFeng_WS_GZ==='undefined')return false;"
    "var NR='%s',TH='%s',FX=%d,GZ=%d,JS=%s,ID=%d;var cunzai=false;"
    "for(var i=0;i<QianFeng_WS_GZ.length;i++){var r=QianFeng_WS_GZ[i];"
    "if(r.NR===NR&&r.TH===TH&&r.FX===FX&&r.GZ===GZ&&r.JS===JS&&r.ID===ID){cunzai=true;break;}}"
    "if(!cunzai)QianFeng_WS_GZ.push({NR:NR,TH:TH,FX:FX,JS:JS,ID:ID,GZ:GZ});return true;})()";
inline constexpr const char* kSocketRuleRemove =
    "(function(){if(typeof QianFeng_WS_GZ==='undefined')return false;"
    "var NR='%s',TH='%s',FX=%d,GZ=%d,JS=%s,ID=%d;"
    "for(var i=0;i<QianFeng_WS_GZ.length;i++){var r=QianFeng_WS_GZ[i];"
    "if(r.NR===NR&&r.TH===TH&&r.FX===FX&&r.GZ===GZ&&r.JS===JS&&r.ID===ID){QianFeng_WS_GZ.splice(i,1);break;}}"
    "return true;})()";

// A socket's callback: name ("JS" received, "FS" sent), socket id and the
// code run before "return data;"; or its removal.
inline constexpr const char* kSocketCallbackSet = "window['QianFeng_WSFun_%s_%d']=function(data){%sreturn data;}";
inline constexpr const char* kSocketCallbackClear = "window['QianFeng_WSFun_%s_%d']=null;";
// --- end of WebSocket hook ---

}  // namespace browser::scripts
