import { useTexts } from '../texts/provider.jsx';
import { Icon } from './icons.jsx';
import { Notice } from './MainArea.jsx';
import { COMPANION_NAME } from './product.js';

// The support button and the sibling-application card below the navigation; each needs the
// desktop window and a quiet application.
export function SidebarActions({ controller, busy, notice }) {
  const { t } = useTexts();
  const support = controller.hasCommand('open_support');
  const companion = controller.hasCommand('get_companion_status') && controller.hasCommand('open_companion');
  const tooltip = `${COMPANION_NAME} · ${t('workspace.settings.performance')}`;
  return (
    <div class="sidebar-actions">
      <button type="button" class="sidebar-support" title={t('workspace.settings.reportIssue')} disabled={busy || !support}
        onClick={() => controller.runCommand('open_support')}>
        <Icon name="warning" />
        <span>{t('workspace.settings.support')}</span>
      </button>
      <Notice notice={notice} beside="support" onDismiss={controller.dismissNotice} />
      <section class="companion-card" aria-label={t('workspace.settings.yourApps')}>
        <h2>{t('workspace.settings.yourApps')}</h2>
        <button type="button" class="companion-open" title={tooltip} disabled={busy || !companion}
          onClick={() => controller.openCompanionFromCard()}>
          <Icon name="monitor" />
          <span>{t('workspace.settings.openCompanion')}</span>
        </button>
        {busy && <p class="muted">{t('workspace.settings.afterOperation')}</p>}
      </section>
    </div>
  );
}
