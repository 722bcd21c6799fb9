// Canvas guard: the work is done by guard.js in every page; the service
// worker only records when the guard was installed.
chrome.runtime.onInstalled.addListener(function () {
  chrome.storage && chrome.storage.local && chrome.storage.local.set({ installed: Date.now() });
});
