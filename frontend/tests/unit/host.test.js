import { afterEach, describe, expect, it, vi } from 'vitest';

// The page's end of the desktop channel, over a stand-in for the shell's bridge object that
// answers each call as the shell does: ok with JSON, or the failure's text and its kind's word.
async function hostWith(answer) {
  vi.resetModules();
  const slots = [];
  const bridge = {
    answered: { connect: (slot) => slots.push(slot) },
    pushed: { connect: () => {} },
    invoke: (id, command) => queueMicrotask(() => slots.forEach((slot) => slot(id, ...answer(command)))),
  };
  vi.stubGlobal('__QUILLET_HOST__', true);
  vi.stubGlobal('qt', { webChannelTransport: {} });
  vi.stubGlobal('QWebChannel', function QWebChannel(transport, ready) { ready({ objects: { bridge } }); });
  return import('../../src/host.js');
}

afterEach(() => vi.unstubAllGlobals());

describe('the desktop channel', () => {
  it('rejects a refused command with its text for reading and its kind for deciding', async () => {
    const host = await hostWith((command) => (command === 'scan_devices'
      ? [false, 'Another operation is already running. Wait for it to finish.', 'busy']
      : [false, 'Command get not found', 'not_found']));
    const busy = await host.invoke('scan_devices').catch((failure) => failure);
    expect(host.failureKind(busy)).toBe('busy');
    expect(String(busy)).toBe('Another operation is already running. Wait for it to finish.');
    expect(busy.message).toBe('Another operation is already running. Wait for it to finish.');
    const missing = await host.invoke('get').catch((failure) => failure);
    expect(host.failureKind(missing)).toBe('not_found');
    expect(`${missing}`).toBe('Command get not found');
  });

  it('resolves an answer and counts a shell without kinds as invalid', async () => {
    const host = await hostWith((command) => (command === 'get_status' ? [true, '{"statusRevision":3}'] : [false, 'Refused.']));
    await expect(host.invoke('get_status')).resolves.toEqual({ statusRevision: 3 });
    const refused = await host.invoke('open_terms').catch((failure) => failure);
    expect(host.failureKind(refused)).toBe('invalid');
    expect(host.failureKind('Refused.')).toBeNull();
  });
});
