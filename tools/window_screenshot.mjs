// Saves a picture of the window of a dev build started with its DevTools endpoint, for a machine
// without a display of its own (see the README):
//   node tools/window_screenshot.mjs [port] [file]   (defaults 9222 and window.png)
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const [port = '9222', file = 'window.png'] = process.argv.slice(2);
const WebSocket = createRequire(new URL('../frontend/package.json', import.meta.url))('ws');

const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
const page = targets.find((target) => target.type === 'page');
if (!page) throw new Error(`No page on the DevTools endpoint at 127.0.0.1:${port}.`);
const socket = new WebSocket(page.webSocketDebuggerUrl);
await new Promise((resolve, reject) => {
  socket.once('open', resolve);
  socket.once('error', reject);
});
socket.send(JSON.stringify({ id: 1, method: 'Page.captureScreenshot', params: { format: 'png' } }));
const [reply] = await new Promise((resolve) => socket.once('message', (...data) => resolve(data)));
const { result, error } = JSON.parse(reply.toString());
socket.close();
if (error) throw new Error(error.message);
writeFileSync(file, Buffer.from(result.data, 'base64'));
console.log(`window_screenshot: saved ${file}`);
