(function () {
  'use strict';
  // The in-page control: a host element with a closed shadow root over the media's corner. Only a
  // press the user made counts: events a script makes have isTrusted false.
  var agent = window.__@BRAND@MediaAgent;
  if (!agent || agent.makeControl) return;
  // The host sits in a layer of no width: it takes its content's own width, the button at its
  // right edge and the list of choices under it, so that the choices' labels do not break.
  var STYLE = ':host{all:initial;position:absolute;z-index:2147483646;width:max-content;max-width:360px;text-align:end;}' +
    'button{font:600 12px/1 system-ui,sans-serif;color:#fff;background:rgba(20,20,24,.82);border:1px solid rgba(255,255,255,.35);' +
    'border-radius:14px;padding:6px 10px;cursor:pointer;}button:focus-visible{outline:2px solid #7ab7ff;outline-offset:2px;}' +
    '.menu{margin-top:4px;display:flex;flex-direction:column;gap:2px;background:rgba(20,20,24,.92);border-radius:8px;padding:4px;' +
    'max-height:240px;overflow:auto;text-align:start;}.menu button{border-radius:6px;text-align:start;}.title{color:#ddd;font:12px system-ui,sans-serif;padding:4px;}';
  function trusted(event) { return event && event.isTrusted === true; }
  agent.makeControl = function (label, onPress) {
    var host = document.createElement('div');
    host.__@BRAND@Control = true;
    var root = host.attachShadow({ mode: 'closed' });
    var style = document.createElement('style');
    style.textContent = STYLE;
    var button = document.createElement('button');
    button.type = 'button';
    button.textContent = label;
    button.setAttribute('aria-label', label);
    button.addEventListener('click', function (event) {
      event.stopPropagation();
      event.preventDefault();
      if (trusted(event)) onPress(control);
    }, true);
    root.appendChild(style);
    root.appendChild(button);
    var control = {
      host: host,
      button: button,
      // A list of choices under the button; each choice is pressed like the button.
      showChoices: function (title, choices) {
        control.clearChoices();
        var menu = document.createElement('div');
        menu.className = 'menu';
        menu.setAttribute('role', 'menu');
        var heading = document.createElement('div');
        heading.className = 'title';
        heading.textContent = title;
        menu.appendChild(heading);
        choices.forEach(function (choice) {
          var item = document.createElement('button');
          item.type = 'button';
          item.setAttribute('role', 'menuitem');
          item.textContent = choice.label;
          item.addEventListener('click', function (event) {
            event.stopPropagation();
            event.preventDefault();
            if (!trusted(event)) return;
            control.clearChoices();
            choice.onPress();
          }, true);
          menu.appendChild(item);
        });
        root.appendChild(menu);
        control.menu = menu;
      },
      clearChoices: function () {
        if (control.menu && control.menu.parentNode) control.menu.parentNode.removeChild(control.menu);
        control.menu = null;
      },
      setBusy: function (busy) { button.disabled = !!busy; }
    };
    return control;
  };
  // Over the top right corner of the element, in page coordinates. Every element is measured
  // before any control moves: a read after a write would lay the page out again, once per control.
  function measure(element) {
    var box = element.getBoundingClientRect();
    return { visible: box.width >= 48 && box.height >= 24, left: Math.max(0, box.right + window.scrollX - 8),
             top: Math.max(0, box.top + window.scrollY + 8) };
  }
  function apply(control, place) {
    control.host.style.setProperty('display', place.visible ? 'block' : 'none', 'important');
    if (!place.visible) return;
    control.host.style.setProperty('left', place.left + 'px', 'important');
    control.host.style.setProperty('top', place.top + 'px', 'important');
    control.host.style.setProperty('transform', 'translateX(-100%)', 'important');
  }
  // `pairs` of [control, element]; a control may be null, to be made between the two passes.
  agent.placeControls = function (pairs, make) {
    var places = pairs.map(function (pair) { return measure(pair[1]); });
    pairs.forEach(function (pair, i) { apply(pair[0] || make(i), places[i]); });
  };
})();
