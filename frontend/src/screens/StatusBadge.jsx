import { useTexts } from '../texts/provider.jsx';

export function StatusBadge({ status }) {
  const { message, t } = useTexts();
  return <span class={`badge tone-${status.tone}`}>{status.key ? t(status.key) : message(status.label)}</span>;
}
