(function () {
  'use strict';
  if (window.__@BRAND@_spa_monitor) return;
  window.__@BRAND@_spa_monitor = true;
  var stringify = JSON.stringify;
  function post(message) {
    try { document.dispatchEvent(new CustomEvent('__@BRAND@_spa_event', { detail: stringify(message) })); } catch (e) {}
  }
  var _lastUrl = location.href;
  var pending = null;
  function reportUrlChange(force) {
    var url = location.href;
    if (url === _lastUrl && force !== true) return;
    _lastUrl = url;
    if (pending !== null) clearTimeout(pending);
    pending = setTimeout(function () {
      pending = null;
      post({ type: 'spa_navigation', url: url, title: document.title || '' });
    }, 300);
  }
  try {
    var push = history.pushState;
    history.pushState = function () {
      var result = push.apply(this, arguments);
      try { reportUrlChange(true); } catch (e) {}
      return result;
    };
    var replace = history.replaceState;
    history.replaceState = function () {
      var result = replace.apply(this, arguments);
      try { reportUrlChange(false); } catch (e) {}
      return result;
    };
  } catch (e) {}
  try {
    window.addEventListener('popstate', function () { setTimeout(function () { reportUrlChange(true); }, 50); });
    window.addEventListener('hashchange', function () { reportUrlChange(false); });
    // For routers that kept pushState before it was wrapped.
    setInterval(function () { reportUrlChange(false); }, 700);
  } catch (e) {}
  try {
    var lastTitle = document.title;
    var titleElement = document.querySelector('title');
    if (titleElement) {
      new MutationObserver(function () {
        if (document.title !== lastTitle) {
          lastTitle = document.title;
          post({ type: 'title_update', url: location.href, title: document.title });
        }
      }).observe(titleElement, { childList: true });
    }
  } catch (e) {}
  try {
    var scrollTimer = null;
    window.addEventListener('scroll', function () {
      if (scrollTimer !== null) clearTimeout(scrollTimer);
      scrollTimer = setTimeout(function () {
        scrollTimer = null;
        post({ type: 'scroll_update', url: location.href });
      }, 2500);
    }, { passive: true });
  } catch (e) {}
})();
