import { useState } from 'preact/hooks';

import appIcon from '../assets/app-icon.png';
import { isHost, windowAction } from '../host.js';
import { LANGUAGES } from '../texts/languages.js';
import { useTexts } from '../texts/provider.jsx';
import { architectureName, deviceModel } from './device-chip.js';
import { Icon } from './icons.jsx';
import { PRODUCT_NAME } from './product.js';

// The desktop shell moves the frameless window when the pointer drags an element with this marker.
const DRAG_REGION = { 'data-drag-region': '' };

function WindowControls() {
  const { message } = useTexts();
  const [failed, setFailed] = useState(false);

  const run = (action) => {
    if (!isHost) return;
    windowAction(action).then(() => setFailed(false), () => setFailed(true));
  };

  return (
    <div class="window-controls">
      {failed && <span class="window-alert" role="alert">{message('Window action failed. Try again.')}</span>}
      <button type="button" class="window-button" aria-label={message('Minimize window')} title={message('Minimize window')}
        onClick={() => run('minimize')}>
        <Icon name="minimize" />
      </button>
      <button type="button" class="window-button" aria-label={message('Maximize or restore window')}
        title={message('Maximize or restore window')} onClick={() => run('toggleMaximize')}>
        <Icon name="maximize" />
      </button>
      <button type="button" class="window-button window-close" aria-label={message('Close window')}
        title={message('Close window')} onClick={() => run('close')}>
        <Icon name="close" />
      </button>
    </div>
  );
}

function shown(message, part) {
  return part.text ?? message(part.wording);
}

export function TopBar({ inventory, updateInstalling }) {
  const { locale, message, setLocale } = useTexts();
  return (
    <header class="top-bar">
      <div class="top-brand" {...DRAG_REGION}>
        <img src={appIcon} alt="" width="22" height="22" />
        <span>{PRODUCT_NAME}</span>
      </div>
      <div class="top-drag" {...DRAG_REGION} />
      <div class="top-tools">
        <label class="language-choice">
          <span class="visually-hidden">{message('Language')}</span>
          <select aria-label={message('Language')} value={locale} disabled={updateInstalling}
            onChange={(event) => setLocale(event.currentTarget.value)}>
            {LANGUAGES.map((language) => <option key={language.code} value={language.code}>{language.name}</option>)}
          </select>
        </label>
        <div class="device-chip">
          <Icon name="devices" />
          <span class="device-chip-text">
            <strong>{shown(message, deviceModel(inventory))}</strong>
            <small>{shown(message, architectureName(inventory))}</small>
          </span>
        </div>
        <WindowControls />
      </div>
    </header>
  );
}
