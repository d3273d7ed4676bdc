// The page's only link to the desktop shell. The shell sets the boolean marker before the page
// loads and hands over one channel object; without the marker the page is the web preview and
// sends nothing. Window actions and event subscriptions travel as framework commands on the same
// channel, so the shell's permission check sees every call the page makes.
//
// Channel contract (provided by the desktop shell):
//   globalThis.__QUILLET_HOST__  true inside the desktop window
//   globalThis.__QUILLET_IPC__.invoke(command, args) -> Promise of the decoded JSON answer,
//     rejected with the back end's failure text
//   pushed events arrive as DOM events named "quillet:" + event name on the window

export const isHost = globalThis.__QUILLET_HOST__ === true;

export function invoke(command, args = {}) {
  return globalThis.__QUILLET_IPC__.invoke(command, args);
}

const windowCommands = {
  minimize: 'plugin:window|minimize',
  toggleMaximize: 'plugin:window|toggle_maximize',
  close: 'plugin:window|close',
};

export function windowAction(action) {
  return invoke(windowCommands[action]);
}

// Resolves to the function that ends the subscription.
export async function listen(event, handler) {
  const domName = `quillet:${event}`;
  window.addEventListener(domName, handler);
  try {
    await invoke('plugin:event|listen', { event });
  } catch (failure) {
    window.removeEventListener(domName, handler);
    throw failure;
  }
  return () => {
    window.removeEventListener(domName, handler);
    invoke('plugin:event|unlisten', { event }).catch(() => {});
  };
}
