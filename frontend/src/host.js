// The page's only link to the desktop shell. The shell sets the boolean marker and provides the
// web channel's client before the page's own scripts run; without the marker the page is the web
// preview and sends nothing. Window actions and event subscriptions travel as framework commands
// on the same channel, so the shell's permission check sees every call the page makes.
//
// Channel contract (provided by the desktop shell):
//   globalThis.__QUILLET_HOST__  true inside the desktop window
//   globalThis.__QUILLET_COMMANDS__  the names of the commands this build has; the others answer
//     that they are not available, so the page asks for none of them
//   globalThis.QWebChannel and globalThis.qt.webChannelTransport  the channel to the shell, whose
//     object "bridge" offers invoke(id, command, argumentsJson) and the signals
//     answered(id, ok, body, kind) (body: the JSON answer, or the failure text; kind: on failure,
//     the failure's kind as one stable word: invalid, not_found, cancelled, timed_out, io, busy,
//     throttled, unavailable or too_large) and
//     pushed(name, payloadJson)
//   globalThis.__QUILLET_IPC__.invoke  the call below, set by this module inside the desktop window
//   pushed events are re-sent as DOM events named "quillet:" + event name on the window, with the
//   decoded payload as their detail

export const isHost = globalThis.__QUILLET_HOST__ === true;

// The kinds the page tells apart; a failure of any other kind is shown and not acted on. A
// too_large one is among those: the same content meets the same limit again, so nothing retries it.
// A cancelled one is the user's own stop or cancel, which is no failure to them.
export const FAILURE_KINDS = Object.freeze({ invalid: 'invalid', busy: 'busy', cancelled: 'cancelled' });

// A command the back end refused: its text for the user, and its kind, which the page decides by
// (the text is for reading only). As text it is the back end's sentence alone.
export class CommandFailure extends Error {
  constructor(text, kind) {
    super(String(text));
    this.name = 'CommandFailure';
    this.kind = typeof kind === 'string' && kind !== '' ? kind : FAILURE_KINDS.invalid;
  }

  toString() {
    return this.message;
  }
}

// The kind of a failure from the back end; null for anything else the page met.
export const failureKind = (failure) => (failure instanceof CommandFailure ? failure.kind : null);

const builtCommands = new Set(isHost && Array.isArray(globalThis.__QUILLET_COMMANDS__) ? globalThis.__QUILLET_COMMANDS__ : []);

// True when this build answers the command; the web preview has none.
export const hasCommand = (name) => builtCommands.has(name);

let bridge = null;
let nextCall = 1;
const pendingCalls = new Map();

function connect() {
  bridge ??= new Promise((resolve) => {
    new globalThis.QWebChannel(globalThis.qt.webChannelTransport, (channel) => {
      const shell = channel.objects.bridge;
      shell.answered.connect((id, ok, body, kind) => {
        const call = pendingCalls.get(id);
        if (call === undefined) return;
        pendingCalls.delete(id);
        if (ok) call.resolve(JSON.parse(body));
        else call.reject(new CommandFailure(body, kind));
      });
      shell.pushed.connect((name, payload) => {
        window.dispatchEvent(new CustomEvent(`quillet:${name}`, { detail: JSON.parse(payload) }));
      });
      resolve(shell);
    });
  });
  return bridge;
}

// Resolves with the decoded answer; rejects with the back end's failure, a CommandFailure.
export async function invoke(command, args = {}) {
  const shell = await connect();
  return new Promise((resolve, reject) => {
    const id = nextCall++;
    pendingCalls.set(id, { resolve, reject });
    shell.invoke(id, command, JSON.stringify(args));
  });
}

// The same call as a global of the window, as the shell's earlier channel offered it; it gives a
// script of the page nothing that the channel itself does not.
if (isHost) globalThis.__QUILLET_IPC__ = { invoke };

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
