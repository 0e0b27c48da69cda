// App, the screen of the shell page: brand, spinner, message, progress bar,
// and Retry and Exit after a failure.
import { loadBrandLogo } from './brand_logo.js';
import { runBootstrap, waitForPageReady } from './bootstrap.js';
import { documentLanguage, pickLocale, TEXTS } from './locales.js';
import { createLogger, invokeNative } from './page_library.js';
import { ESpinner } from './spinner.js';
import { h } from './view.js';

const logger = createLogger('shell.bootstrap');

function storedLanguage() {
  try {
    return localStorage.getItem('lang');
  } catch {
    return null;
  }
}

function percentOf(state) {
  const progress = state?.progress;
  return typeof progress === 'number' && Number.isFinite(progress) ? Math.min(100, Math.max(0, progress)) : null;
}

function progressBar(percent) {
  const known = percent !== null;
  return h('div', { class: 'progress-wrap' }, [
    h('div', {
      class: 'progress-track',
      role: 'progressbar',
      'aria-valuemin': '0',
      'aria-valuemax': '100',
      'aria-valuenow': known ? String(percent) : null,
    }, [h('div', { class: known ? 'progress' : 'progress indeterminate', style: known ? `width: ${percent}%` : null })]),
    h('div', { class: 'progress-text' }, known ? `${Math.round(percent)}%` : ''),
  ]);
}

function actions(texts) {
  // A failing call is recorded by invokeNative; the screen stays as it is.
  const call = (command) => () => invokeNative(command).catch(() => {});
  return h('div', { class: 'actions' }, [
    h('button', { type: 'button', class: 'button button-primary', onClick: call('retry_bootstrap') }, texts.retry),
    h('button', { type: 'button', class: 'button button-secondary', onClick: call('exit_app') }, texts.exit),
  ]);
}

export function App({ reactive, onMounted }) {
  const locale = pickLocale(storedLanguage(), navigator.language);
  const { lang, dir } = documentLanguage(locale);
  document.documentElement.lang = lang;
  document.documentElement.dir = dir;
  const texts = TEXTS[locale];
  const ui = reactive({ logo: '', state: { kind: 'checking', brandName: '' } });

  onMounted(async () => {
    loadBrandLogo().then((logo) => {
      ui.logo = logo;
    });
    try {
      await waitForPageReady();
      await runBootstrap((state) => {
        ui.state = state;
      });
    } catch (error) {
      logger.error('shell.bootstrap.failed', {}, error);
      ui.state = { kind: 'error', brandName: '' };
    }
  });

  return () => {
    const state = ui.state ?? {};
    const failed = state.kind === 'error';
    const percent = percentOf(state);
    return h('main', { class: 'shell' }, [
      ui.logo ? h('img', { class: 'brand-logo', src: ui.logo, alt: '' }) : null,
      h('h1', { class: 'brand-name' }, state.brandName ?? ''),
      failed ? null : ESpinner({ size: 'lg', extraClass: 'spinner', ariaHidden: true }),
      h('p', { class: 'message', 'aria-live': 'polite' }, failed ? texts.failed : texts.loading),
      state.kind === 'downloading' ? progressBar(percent) : null,
      failed ? actions(texts) : null,
    ]);
  };
}
