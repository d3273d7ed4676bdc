import appIcon from '../assets/app-icon.png';
import { useTexts } from '../texts/provider.jsx';
import { Icon } from './icons.jsx';
import { PAGE_GROUPS, PAGES } from './pages.js';
import { PRODUCT_NAME, PRODUCT_VERSION } from './product.js';
import { SidebarActions } from './SidebarActions.jsx';

export function Sidebar({ page, navigate, inert, updateCount, controller, busy, notice }) {
  const { message, number, plural } = useTexts();
  const badge = updateCount > 0 ? plural('updates.updateOptionsBadge', updateCount) : null;
  return (
    <aside class="sidebar" inert={inert}>
      <nav aria-label={message('Main navigation')}>
        {PAGE_GROUPS.map((group) => (
          <section class="nav-group" key={group}>
            <h2>{message(group)}</h2>
            {PAGES.filter((entry) => entry.group === group).map((entry) => (
              <button type="button" key={entry.id} class={entry.id === page ? 'nav-item active' : 'nav-item'}
                aria-current={entry.id === page ? 'page' : undefined} data-nav={entry.id} title={message(entry.description)}
                onClick={() => navigate(entry.id)}>
                <Icon name={entry.icon} />
                <span class="nav-text">
                  <span class="nav-label">{message(entry.label)}</span>
                  <span class="nav-description">{message(entry.description)}</span>
                </span>
                {entry.id === 'updates' && badge && (
                  <span class="nav-badge" title={badge} aria-label={badge}>{number(updateCount)}</span>
                )}
              </button>
            ))}
          </section>
        ))}
      </nav>
      <SidebarActions controller={controller} busy={busy} notice={notice} />
      <div class="sidebar-brand">
        <img src={appIcon} alt="" width="28" height="28" />
        <span>
          <strong>{PRODUCT_NAME}</strong>
          <small>{PRODUCT_VERSION}</small>
        </span>
      </div>
    </aside>
  );
}
