// ESpinner, the shared spinner: sizes "xs", "sm", "md", "lg"; tone "role"
// (brand colours) or "current" (the current text colour).
import { h } from './view.js';

export function ESpinner({ size = 'sm', tone = 'role', label, extraClass, ariaHidden = false } = {}) {
  const classes = ['e-spinner', `e-spinner--${size}`, `e-spinner--${tone}`, extraClass].filter(Boolean).join(' ');
  return h('span', {
    role: 'status',
    class: classes,
    'aria-label': label ?? null,
    'aria-hidden': ariaHidden ? 'true' : null,
  }, label ? [h('span', { class: 'e-visually-hidden' }, label)] : []);
}
