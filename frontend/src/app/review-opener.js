// Where a review was asked for. Its answer may open only while the user is still on the same
// visit of the page that asked, that page is still shown and no other dialog is open; otherwise
// the answer is dropped and left to expire in the back end. When the review closes, the keyboard
// returns to the control that asked, or to the nearest thing around it that is still there.

const openDialog = () => document.querySelector('dialog[open], [aria-modal="true"]') !== null;

const usable = (element) => element != null && element.isConnected && element.getClientRects().length > 0 &&
  element.closest('[inert], [hidden], :disabled') === null;

function returnTarget(control) {
  const summary = control.closest('details')?.querySelector(':scope > summary');
  const heading = control.closest('section')?.querySelector('h1, h2');
  const target = [control, summary, heading].find(usable);
  if (target !== undefined) {
    if (target === heading && !heading.hasAttribute('tabindex')) heading.tabIndex = -1;
    return target;
  }
  return document.querySelector('main');
}

// `controller` gives the page and its visit counter (and an open restart review, a dialog too).
export function createReviewOpener(controller, control) {
  const { page, visit } = controller.getState();
  const stayed = () => {
    const state = controller.getState();
    return state.page === page && state.visit === visit && state.restartPlan === null && !openDialog() &&
      document.querySelector(`[data-screen="${page}"]`) !== null;
  };
  return {
    mayOpen: stayed,
    returnFocus() {
      requestAnimationFrame(() => {
        const active = document.activeElement;
        if (!stayed() || (active !== null && active !== document.body && active !== document.documentElement)) return;
        returnTarget(control)?.focus();
      });
    },
  };
}
