// Tries to leave our own schemes in every usual way, then reports where it is.
(async () => {
  const foreign = document.body.dataset.foreign || new URLSearchParams(location.search).get('foreign');
  const frame = document.createElement('iframe');
  frame.src = `${foreign}/frame`;
  document.body.appendChild(frame);
  const popup = window.open(`${foreign}/popup`);
  const ownPopup = window.open('/page.html');
  const link = document.createElement('a');
  link.href = `${foreign}/link`;
  document.body.appendChild(link);
  link.click();
  location.href = `${foreign}/away`;
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await window.__host.invoke('report', {
    href: location.href,
    origin: location.origin,
    popup: popup === null,
    ownPopup: ownPopup === null,
    secure: window.isSecureContext,
  });
})();
