// Who asked for a review, so that a late answer does not open over another page or dialog, and
// so that closing the review gives the focus back near where the user was.

const openDialog = () => document.querySelector('dialog[open]') !== null;

// `where()` answers the current page and visit; `control` is the element that asked.
export function createOpener({ page, visit, control }, where) {
  const unchanged = () => {
    const now = where();
    return now.page === page && now.visit === visit;
  };
  return { control, unchanged, permits: () => unchanged() && !openDialog() };
}

function usable(element) {
  if (!element || !element.isConnected || element.getClientRects().length === 0) return false;
  if (element.disabled === true) return false;
  return element.closest('[inert], [hidden], fieldset[disabled]') === null;
}

// The control that opened the menu `control` sits in: the menu's first labelling element, or
// the element whose controls attribute names the menu.
function menuOpener(control) {
  const menu = control.closest('[role="menu"]');
  if (!menu) return null;
  const labelledBy = menu.getAttribute('aria-labelledby')?.trim().split(/\s+/)[0];
  if (labelledBy) return document.getElementById(labelledBy);
  return menu.id ? document.querySelector(`[aria-controls~="${CSS.escape(menu.id)}"]`) : null;
}

// The places the focus may go back to, nearest first.
export function focusCandidates(control) {
  const inside = control ?? null;
  return [
    inside,
    inside && menuOpener(inside),
    inside?.closest('details')?.querySelector(':scope > summary'),
    inside?.closest('.offer-row')?.querySelector('.offer-toggle'),
    inside?.closest('section')?.querySelector('h1, h2'),
    document.querySelector('main'),
  ].filter(Boolean);
}

// On the next frame, and only while nothing else took the focus meanwhile.
export function returnFocus(opener) {
  if (!opener) return;
  requestAnimationFrame(() => {
    if (!opener.unchanged() || openDialog()) return;
    const active = document.activeElement;
    if (active && active !== document.body && active !== document.documentElement) return;
    const target = focusCandidates(opener.control).find(usable);
    if (!target) return;
    if (/^H[12]$/.test(target.tagName) && !target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1');
    target.focus();
  });
}
