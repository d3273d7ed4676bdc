import { useTexts } from '../../texts/provider.jsx';

export function StatusBadge({ status }) {
  const { message, t } = useTexts();
  const text = status.key ? t(status.key) : message(status.label);
  return <span class={`badge tone-${status.tone}`} title={text}>{text}</span>;
}
