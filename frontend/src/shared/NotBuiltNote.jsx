import { useTexts } from '../texts/provider.jsx';

// The one quiet line of a part of a page that this build does not have (a command the host does
// not answer); never an error.
export function NotBuiltNote({ textKey }) {
  const { t } = useTexts();
  return <p class="not-built-note" data-not-built={textKey}>{t(textKey)}</p>;
}
