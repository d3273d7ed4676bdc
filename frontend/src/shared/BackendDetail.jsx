import { useTexts } from '../texts/provider.jsx';

// A sentence the back end wrote to explain what happened, under a heading the window translates:
// in the chosen language where the texts have it, else as it came, in English, marked as such.
// Every back-end sentence a page shows goes through this, so that none stands untranslated as if it
// were the page's own text.
export function BackendDetail({ text, inline = false, class: className = 'muted' }) {
  const { message } = useTexts();
  if (!text) return null;
  const Tag = inline ? 'span' : 'p';
  const shown = message(text);
  const classes = `backend-detail ${className}`.trim();
  if (shown !== text) return <Tag class={classes}>{shown}</Tag>;
  return <Tag class={classes} data-detail lang="en">{text}</Tag>;
}

// A failure a panel shows where the user asked.
export function BackendFailure({ text, class: className = 'panel-failure' }) {
  if (!text) return null;
  return <p class={className} role="alert"><BackendDetail text={text} inline class="" /></p>;
}

// The back end's warnings or blockers, one to a line.
export function BackendList({ texts, class: className = 'review-warnings' }) {
  return (
    <ul class={className}>
      {texts.map((text) => <li key={text}><BackendDetail text={text} inline class="" /></li>)}
    </ul>
  );
}
