// Proxy assistant: applies the proxy settings the collector wrote into this
// script when it started the browser, and answers proxy log-in requests.
//
// A service worker has no localStorage; a plain object takes the two values
// the launcher fills in below.
var localStorage = (typeof self.localStorage === 'object' && self.localStorage) || {};
localStorage.proxySetting='peizhiwenben1';
localStorage.proxyInfo='peizhiwenben2';

var SCHEMES = ['http', 'https', 'socks4', 'socks5'];

// The proxy configuration for a kind name and a host and port.
function proxyConfig(kind, host, port) {
  if (kind === 'direct') return { mode: 'direct' };
  if (kind === 'system') return { mode: 'system' };
  if (SCHEMES.indexOf(kind) < 0 || !host) return null;
  return {
    mode: 'fixed_servers',
    rules: {
      singleProxy: { scheme: kind, host: host, port: parseInt(port, 10) || 0 },
      bypassList: ['127.0.0.1', 'localhost', '<local>']
    }
  };
}

function applyProxy(kind, host, port, user, pass) {
  var config = proxyConfig(kind, host, port);
  if (!config) return Promise.resolve(false);
  return chrome.storage.local.set({ proxyUser: user || '', proxyPass: pass || '' }).then(function () {
    return chrome.proxy.settings.set({ value: config, scope: 'regular' });
  }).then(function () { return true; });
}

// The settings written in at launch; nothing happens while the kind is not
// one of the known kind names (the launcher configured nothing).
function applyStoredSettings() {
  var kind = localStorage.proxyInfo;
  if (SCHEMES.indexOf(kind) < 0 && kind !== 'direct' && kind !== 'system') return;
  var setting;
  try { setting = JSON.parse(localStorage.proxySetting); } catch (e) { return; }
  var prefix = kind === 'socks4' || kind === 'socks5' ? 'socks' : kind;
  var auth = setting.auth || {};
  applyProxy(kind, setting[prefix + '_host'], setting[prefix + '_port'], auth.user, auth.pass);
}

chrome.webRequest.onAuthRequired.addListener(function (details, callback) {
  if (!details.isProxy) { callback({}); return; }
  chrome.storage.local.get(['proxyUser', 'proxyPass']).then(function (stored) {
    if (stored.proxyUser) callback({ authCredentials: { username: stored.proxyUser, password: stored.proxyPass || '' } });
    else callback({});
  });
}, { urls: ['<all_urls>'] }, ['asyncBlocking']);

chrome.runtime.onMessage.addListener(function (message, sender, reply) {
  if (!message || message.type !== 'setProxy') return false;
  applyProxy(message.kind, message.host, message.port, message.user, message.pass).then(reply);
  return true;
});

applyStoredSettings();
