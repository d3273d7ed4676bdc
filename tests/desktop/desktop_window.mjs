// What drives the real desktop window from outside: a machine root of its own, the executable
// started under a virtual display, and the page reached over the DevTools endpoint that test
// builds open on 127.0.0.1.

import { spawn, spawnSync } from 'node:child_process';
import { chmod, copyFile, mkdir, mkdtemp, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

// Generous: under a loaded machine the sanitizer build and the web view start slowly.
const STARTUP_DEADLINE_MS = 60_000;
const POLL_MS = 100;

export const DEVICE_ID = 'PCI\\VEN_8086&DEV_A0F0&SUBSYS_00748086&REV_20\\3&11583659&0&A3';

export async function makeMachineRoot(powershell) {
  // Deep enough that the instance socket's own path would pass the 107 bytes a socket path may
  // have, as under a long home folder. Remove the root's parent folder when done.
  const root = join(await mkdtemp(join(tmpdir(), 'qd-')), 'machine-root-as-deep-as-under-a-long-home-folder-name');
  const drive = join(root, 'drive_c');
  const system = join(drive, 'Windows', 'System32');
  for (const folder of [
    join(system, 'WindowsPowerShell', 'v1.0'),
    join(system, 'DriverStore', 'FileRepository'),
    join(drive, 'Windows', 'INF'),
    join(drive, 'ProgramData'),
    join(drive, 'Users', 'tester', 'AppData', 'Local', 'Temp'),
    join(drive, 'Users', 'tester', 'AppData', 'Roaming'),
  ]) {
    await mkdir(folder, { recursive: true });
  }
  const program = join(system, 'WindowsPowerShell', 'v1.0', 'powershell.exe');
  await copyFile(powershell, program);
  await chmod(program, 0o755);
  // The stand-in imports the Windows shim from beside itself.
  await copyFile(join(dirname(powershell), 'WindowsShim.psm1'), join(dirname(program), 'WindowsShim.psm1'));
  await writeFile(
    join(root, 'machine.json'),
    JSON.stringify({
      manufacturer: 'Velmora',
      model: 'Test Board',
      baseboardProduct: null,
      baseboardManufacturer: null,
      os: 'Microsoft Windows 11 Pro',
      build: 22631,
      processorArchitecture: 9,
      userName: 'tester',
      userSid: 'S-1-5-21-1000-2000-3000-1001',
    }),
  );
  // Where Windows keeps its common application data, which the protected records are found under.
  await writeFile(
    join(root, 'registry.json'),
    JSON.stringify({
      keys: {
        'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders': {
          'Common AppData': { kind: 'String', text: 'C:\\ProgramData' },
        },
      },
    }),
  );
  await writeFile(
    join(root, 'devices.json'),
    JSON.stringify({
      devices: [
        {
          id: DEVICE_ID,
          name: 'Intel Wi-Fi 6 AX201 160MHz',
          class: 'Net',
          manufacturer: 'Intel Corporation',
          hardwareIds: ['PCI\\VEN_8086&DEV_A0F0&SUBSYS_00748086&REV_20', 'PCI\\VEN_8086&DEV_A0F0'],
          present: true,
        },
      ],
    }),
  );
  return root;
}

// Makes `root` hold this product's protected installation, signed under the maker's names, which
// the desktop runs as `executable`: started from there, the window is the installed copy.
export function installSignedCopy(root, helper, executable) {
  const laid = spawnSync(helper, [root, executable], { encoding: 'utf8' });
  if (laid.status !== 0) throw new Error(`${helper} ended with ${laid.status}: ${laid.stderr}`);
}

// What the test needs beyond the build, checked first so that a missing piece fails at once with
// its remedy instead of as a start-up that never answers.
export function checkPrerequisites(frontend) {
  try {
    createRequire(join(frontend, 'package.json')).resolve('ws');
  } catch {
    throw new Error(`The npm package "ws" is missing from ${join(frontend, 'node_modules')}: run "bash tools/frontend.sh build".`);
  }
  for (const [program, pkg] of [['xvfb-run', 'xvfb'], ['Xvfb', 'xvfb'], ['xauth', 'xauth']]) {
    if (spawnSync('sh', ['-c', `command -v ${program}`]).status !== 0) {
      throw new Error(`The program ${program} is missing: install the Debian package ${pkg}.`);
    }
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Under a virtual display of its own, or directly on the current DISPLAY when `direct`.
export function start(executable, root, extraEnvironment, { direct = false } = {}) {
  const [program, ...args] = direct ? [executable] : ['xvfb-run', '-a', '-s', '-screen 0 1920x1080x24', executable];
  const child = spawn(program, args, {
    env: {
      ...process.env,
      QUILLET_MACHINE_ROOT: root,
      // Qt WebEngine's own allocations at exit, and a sized delete of a Chromium object inside it
      // when the page goes, are not ours to report; everything else the sanitizer still catches.
      ASAN_OPTIONS: 'detect_leaks=0:new_delete_type_mismatch=0',
      ...extraEnvironment,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.output = '';
  child.stdout.on('data', (chunk) => (child.output += chunk));
  child.stderr.on('data', (chunk) => (child.output += chunk));
  child.exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return child;
}

// Polls `probe` until it answers; a process given as `app` that ends meanwhile fails the wait at once.
export async function until(description, probe, deadline = STARTUP_DEADLINE_MS, app = null) {
  const end = Date.now() + deadline;
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value !== undefined && value !== false) return value;
    if (app && app.exitCode !== null) {
      throw new Error(`The application ended with ${app.exitCode} while waiting for ${description}:\n${app.output}`);
    }
    if (Date.now() > end) throw new Error(`Timed out waiting for ${description}`);
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}

export class DevTools {
  static async open(url, frontend) {
    const WebSocket = createRequire(join(frontend, 'package.json'))('ws');
    const socket = new WebSocket(url);
    await new Promise((resolve, reject) => {
      socket.once('open', resolve);
      socket.once('error', reject);
    });
    return new DevTools(socket);
  }

  constructor(socket) {
    this.socket = socket;
    this.next = 1;
    this.pending = new Map();
    // The page's events once their domain is enabled, in arrival order.
    this.events = [];
    // A page that goes away fails its pending calls rather than leaving them waiting.
    socket.on('close', () => {
      for (const call of this.pending.values()) call.reject(new Error('The DevTools connection closed.'));
      this.pending.clear();
    });
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (message.id === undefined) {
        this.events.push(message);
        return;
      }
      const call = this.pending.get(message.id);
      if (call === undefined) return;
      this.pending.delete(message.id);
      if (message.error) call.reject(new Error(message.error.message));
      else call.resolve(message.result);
    });
  }

  send(method, params = {}) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  // The value of an expression in the page; a thrown exception fails the call.
  async evaluate(expression) {
    const result = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (result.exceptionDetails) throw new Error(result.exceptionDetails.exception?.description ?? 'exception');
    return result.result.value;
  }

  // A command through the page's own channel: { ok, value } or { ok: false, failure, kind }, the
  // failure's text and the word of its kind.
  call(command, args = {}) {
    return this.evaluate(
      `globalThis.__QUILLET_IPC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})` +
        `.then((value) => ({ ok: true, value }), (failure) => ({ ok: false, failure: String(failure), kind: failure.kind }))`,
    );
  }

  // The console errors and uncaught exceptions of the page among the events from `from` on.
  consoleErrors(from = 0) {
    return this.events.slice(from).flatMap(({ method, params }) => {
      if (method === 'Runtime.consoleAPICalled' && params.type === 'error') {
        return [params.args.map((arg) => arg.value ?? arg.description).join(' ')];
      }
      if (method === 'Runtime.exceptionThrown') return [params.exceptionDetails.exception?.description ?? params.exceptionDetails.text];
      if (method === 'Log.entryAdded' && params.entry.level === 'error') return [params.entry.text];
      return [];
    });
  }

  close() {
    this.socket.close();
  }
}

// Starts the executable with DevTools on a free loopback port and waits until the front-end has
// rendered; answers the process and the page.
export async function startWindow(executable, root, frontend, options = {}) {
  const port = await freePort();
  const app = start(executable, root, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` }, options);
  const target = await until('the page on the DevTools endpoint', async () => {
    const response = await fetch(`http://127.0.0.1:${port}/json`);
    const targets = await response.json();
    return targets.find((each) => each.type === 'page' && each.url.startsWith('quillet://localhost/'));
  }, STARTUP_DEADLINE_MS, app);
  const page = await DevTools.open(target.webSocketDebuggerUrl, frontend);
  await page.send('Runtime.enable');
  await page.send('Log.enable');
  await until('the front-end to render', () =>
    page.evaluate(`document.readyState === 'complete' && document.getElementById('root').childElementCount > 0 &&
      globalThis.__QUILLET_IPC__ !== undefined`),
  STARTUP_DEADLINE_MS, app);
  return { app, page };
}
