import { useTexts } from '../texts/provider.jsx';

// A sentence the back end wrote to explain what happened, under a heading the window translates:
// in the chosen language where the texts have it, else as it came, in English, marked as such.
export function BackendDetail({ text, inline = false, class: className = 'muted' }) {
  const { message } = useTexts();
  if (!text) return null;
  const Tag = inline ? 'span' : 'p';
  const shown = message(text);
  const classes = `backend-detail ${className}`.trim();
  if (shown !== text) return <Tag class={classes}>{shown}</Tag>;
  return <Tag class={classes} data-detail lang="en">{text}</Tag>;
}
