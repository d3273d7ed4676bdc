import { useTexts } from '../texts/provider.jsx';

// The one quiet line of a page or part that this build does not have yet; never an error.
export function NotBuiltNote({ textKey }) {
  const { t } = useTexts();
  return <p class="not-built-note" data-not-built={textKey}>{t(textKey)}</p>;
}
