(function (state) {
  try {
    var host = document.getElementById('__tarnu-youtube-download');
    if (!host || !host.shadowRoot) return;
    var button = host.shadowRoot.querySelector('button');
    if (!button) return;
    var title;
    if (state === 'submitting') {
      button.disabled = true;
      title = 'Preparing download';
    } else if (state === 'started') {
      button.disabled = true;
      title = 'Download started';
    } else if (state === 'expired') {
      host.remove();
      return;
    } else {
      button.disabled = false;
      title = 'Download captured video';
    }
    button.title = title;
    button.setAttribute('aria-label', title);
  } catch (e) {}
})(__STATE__);
