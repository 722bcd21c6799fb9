// popup.html?a=KIND&b=HOST&c=PORT&d=USER&e=PASSWORD (values percent-encoded):
// applies the proxy through the background script, then closes its tab.
(function () {
  var query = new URLSearchParams(location.search);
  var message = {
    type: 'setProxy',
    kind: query.get('a') || '',
    host: query.get('b') || '',
    port: query.get('c') || '0',
    user: query.get('d') || '',
    pass: query.get('e') || ''
  };
  function closeSelf() {
    chrome.tabs.getCurrent(function (tab) {
      if (tab) chrome.tabs.remove(tab.id); else window.close();
    });
  }
  chrome.runtime.sendMessage(message).then(function (applied) {
    document.getElementById('state').textContent = applied ? '代理已设置' : '代理设置无效';
    closeSelf();
  }, closeSelf);
})();
