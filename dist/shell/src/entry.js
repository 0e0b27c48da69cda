// The entry script: loads the main script together with its style sheet, so
// the screen replaces the pre-start view already styled. The build fills in
// the hashed file names.
performance.mark('startup.shell.import.started');

function loadStyleSheet(href) {
  return new Promise((resolve) => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    // A missing style sheet must not keep the screen from starting.
    link.onload = link.onerror = resolve;
    document.head.appendChild(link);
  });
}

const preload = document.createElement('link');
preload.rel = 'modulepreload';
preload.href = '__MAIN_SCRIPT__';
document.head.appendChild(preload);
await loadStyleSheet('__MAIN_STYLE__');
await import('__MAIN_SCRIPT__');
