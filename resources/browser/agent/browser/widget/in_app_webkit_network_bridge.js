(function () {
  'use strict';
  // Requests to the app and their answers. The top frame posts with the bridge token; a frame
  // posts without it, because its message travels through the page's sight, and the app fills it
  // in only right after a real input on the page.
  var agent = window.__@BRAND@MediaAgent;
  if (!agent || agent.request) return;
  var pending = {};
  agent.request = function (type, payload, onResult) {
    var id = agent.newRequestId();
    var message = { type: type, bridgeToken: agent.isTop ? agent.token : '', requestId: id, payload: payload };
    if (onResult) {
      pending[id] = onResult;
      setTimeout(function () {
        if (pending[id]) { delete pending[id]; onResult({ requestId: id, ok: false, error: 'timeout' }); }
      }, 120000);
    }
    if (!agent.post('TarnuExtensionDownload', message) && onResult) {
      delete pending[id];
      onResult({ requestId: id, ok: false, error: 'unavailable' });
    }
    return id;
  };
  // Called by the app in this world with the answer's JSON text.
  agent.deliver = function (text) {
    var answer;
    try { answer = JSON.parse(text); } catch (e) { return false; }
    if (!answer || typeof answer.requestId !== 'string' || !pending[answer.requestId]) return false;
    var done = pending[answer.requestId];
    delete pending[answer.requestId];
    try { done(answer); } catch (e) {}
    return true;
  };
})();
