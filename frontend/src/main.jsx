import { render } from 'preact';

import { App } from './shell/App.jsx';
import { applyTheme, readTheme } from './shell/themes.js';
import { loadLanguage } from './texts/language-texts.js';
import { readStoredLanguage } from './texts/languages.js';
import 'virtual:quillet-theme-tokens.css';
import './styles/index.css';

const isEditable = (element) =>
  element instanceof HTMLElement &&
  (element.closest('input, textarea') !== null || element.isContentEditable);

// Selecting the whole frame is never useful; inside a field it selects the field's text as usual.
document.addEventListener('keydown', (event) => {
  if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'a' && !isEditable(document.activeElement)) {
    event.preventDefault();
  }
});

// Applied before the first paint so that the page never flashes in the wrong colours.
applyTheme(readTheme());
// The chosen language's texts before the first paint, so that the page never shows English first.
loadLanguage(readStoredLanguage())
  .catch(() => {})
  .then(() => render(<App />, document.getElementById('root')));
