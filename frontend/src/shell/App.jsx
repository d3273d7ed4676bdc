import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

import { createController, isBusy } from '../app/controller.js';
import { createPlanRoad } from '../app/plan-road.js';
import { hasCommand, invoke, isHost, listen } from '../host.js';
import { DriversHeaderButton } from '../features/drivers/DriversHeaderButton.jsx';
import { doneUpdates, executeRequest, PLAN_COMMANDS, withoutDone } from '../shared/review/plans.js';
import { OperationResultPanel, ReviewDialog } from '../shared/review/ReviewDialog.jsx';
import { returnFocus } from '../shared/review/review-focus.js';
import { foundDevices } from '../features/scan/ScanScreen.jsx';
import { preloadScreens, Screen } from './Screens.jsx';
import { UnifiedDownloadDialog } from '../features/scan/UnifiedDownloadDialog.jsx';
import { TextProvider, useTexts } from '../texts/provider.jsx';
import {
  ErrorBox, Footer, Notice, OperationPanel, PageHeader, PreviewBanner, PreviewNote, ScheduledScanBanner,
} from './MainArea.jsx';
import { RestartDialog, RestartNotice } from './RestartNotice.jsx';
import { Sidebar } from './Sidebar.jsx';
import { updatesConfigured } from './update-card.js';
import { UpdateCard } from './UpdateCard.jsx';
import { ThemeContext } from './theme-context.js';
import { chooseTheme, readTheme } from './themes.js';
import { TopBar } from './TopBar.jsx';
import { useControllerState } from './use-controller.js';

// What the road's outcomes do to the selection: a download takes what it finished out of the
// selection and the review queue, an installation or a save empties both, as does a saved job's
// new review; failures show in the shared banner.
function planHooks(controller) {
  return {
    executed: (review, action, result) => {
      if (action === 'install') {
        controller.setSelection([], { queue: [] });
        return;
      }
      const { selection, queue } = controller.getState();
      const left = withoutDone(selection, queue, doneUpdates(review, result));
      controller.setSelection(left.selection, { queue: left.queue });
    },
    saved: () => controller.setSelection([], { queue: [], notice: { key: 'review.saved' } }),
    jobReviewed: () => controller.setSelection([], { queue: [] }),
    failed: (text) => controller.setUpdatesView({ error: text, errorPage: controller.getState().page }),
  };
}

// Inside the desktop window the plan road's requests run as the controller's commands, so that
// they mark the page busy and refresh the saved jobs. Outside it nothing is sent: the preview
// makes its reviews up and shows them as this build's, and saved jobs live only in the desktop
// window.
function planChannel(controller) {
  const hooks = planHooks(controller);
  if (isHost) return { send: controller.runInPanel, has: controller.hasCommand, hooks };
  return {
    hooks,
    sample: () => controller.getState().preview,
    has: (name) => controller.getState().preview && PLAN_COMMANDS.includes(name),
    send: () => Promise.reject(new Error('Only the desktop window carries out reviews.')),
  };
}

function MainController() {
  const { message } = useTexts();
  const controller = useMemo(() => createController({ host: isHost, invoke, listen, hasCommand }), []);
  const road = useMemo(() => createPlanRoad(planChannel(controller)), [controller]);
  const state = useControllerState(controller);
  const review = useControllerState(road);
  const [theme, setThemeCode] = useState(readTheme);
  const themeContext = useMemo(() => ({
    theme,
    setTheme: (code) => {
      if (chooseTheme(code)) setThemeCode(code);
    },
  }), [theme]);

  useEffect(() => controller.mount(), [controller]);
  // After the first paint, which waits only for the first page's screen.
  useEffect(preloadScreens, []);
  // The pages share one scrolling area: each visit of a page opens at its top, before it is drawn,
  // not where the last page was left.
  const main = useRef(null);
  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [state.visit]);
  // Entering or leaving the preview leaves no review or result behind.
  useEffect(() => {
    road.reset();
  }, [state.preview]);

  const busy = isBusy(state);
  const scanRunning = controller.isScanRunning();
  const framed = state.page !== 'scan';
  const updateCount = useMemo(() => foundDevices(state).size, [state.status, state.settings]);
  const viewScan = (id) => {
    controller.navigate('scan');
    controller.dismissScheduledScan(id);
  };

  return (
    <ThemeContext.Provider value={themeContext}>
      <a class="skip-link" href="#main">{message('Skip to content')}</a>
      <TopBar inventory={state.status.inventory} updateInstalling={state.updateInstalling} />
      {updatesConfigured(isHost, hasCommand) && (
        <UpdateCard page={state.page} busy={busy || state.restartPlan !== null} invoke={invoke} listen={listen}
          onInstalling={controller.setUpdateInstalling} />
      )}
      {state.preview && <PreviewBanner busy={busy} onExit={controller.exitPreview} />}
      <div class="frame">
        <Sidebar page={state.page} navigate={controller.navigate} inert={state.updateInstalling} updateCount={updateCount}
          controller={controller} busy={busy} notice={state.notice} />
        <main ref={main} id="main" tabIndex={-1} data-page={state.page} data-visit={state.visit} inert={state.updateInstalling}>
          {framed && (
            <PageHeader page={state.page}
              action={<DriversHeaderButton state={state} busy={busy} onScan={() => controller.startScan()} />} />
          )}
          {framed && !isHost && !state.preview && <PreviewNote />}
          <ErrorBox state={state} onDismiss={controller.dismissError} />
          <Notice notice={state.notice} onDismiss={controller.dismissNotice} />
          {framed && busy && <OperationPanel state={state} scanRunning={scanRunning} onCancel={controller.cancel} />}
          <RestartNotice state={state} busy={busy} controller={controller} />
          <ScheduledScanBanner state={state} onView={viewScan} onDismiss={controller.dismissScheduledScan} />
          {review.result && (
            <OperationResultPanel result={review.result} devices={state.status.inventory?.devices ?? []}
              onDismiss={road.dismissResult} />
          )}
          <Screen state={state} busy={busy} controller={controller} road={road} />
          <Footer companion={state.companion} onOpenSettings={() => controller.navigate('settings')} />
        </main>
        {review.plan && (
          <ReviewDialog key={review.plan.id} review={review.plan} action={review.action} busy={busy} preview={state.preview}
            onClose={() => returnFocus(road.close())} onConfirm={road.execute}
            onSave={road.has('save_plan') ? road.save : null}
            canExecute={state.preview || road.has(executeRequest(review.plan, review.action, false).command)} />
        )}
        {state.unifiedDownload && <UnifiedDownloadDialog request={state.unifiedDownload} controller={controller} />}
        {state.restartPlan && <RestartDialog plan={state.restartPlan} busy={busy} controller={controller} />}
      </div>
    </ThemeContext.Provider>
  );
}

export function App() {
  return (
    <TextProvider>
      <MainController />
    </TextProvider>
  );
}
