import { Icon } from '../../shell/icons.jsx';
import { useTheme } from '../../shell/theme-context.js';
import { THEMES } from '../../shell/themes.js';
import { useTexts } from '../../texts/provider.jsx';

export function ThemePicker() {
  const { message } = useTexts();
  const { theme, setTheme } = useTheme();
  return (
    <fieldset class="theme-picker">
      <legend>{message('Color theme')}</legend>
      <p>{message('Make it yours. Your choice is saved on this PC.')}</p>
      <div class="theme-options">
        {THEMES.map((entry) => (
          <label key={entry.code} class={entry.code === theme ? 'theme-option chosen' : 'theme-option'}>
            <input type="radio" name="theme" value={entry.code} checked={entry.code === theme}
              onChange={() => setTheme(entry.code)} />
            <span class="theme-swatch" style={{ background: entry.accent }}>
              {entry.code === theme && <Icon name="check" />}
            </span>
            <span>{message(entry.label)}</span>
          </label>
        ))}
      </div>
    </fieldset>
  );
}
