// The in-page download's loop on a stand-in transport and clock: outages shorter than the attempts' time
// continue from the offset held, longer ones pause and resume from there, cancel ends it wherever it is,
// a failure that asking again cannot mend ends it at once, and progress counts the file's bytes.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { RETRY_BUDGET_MILLISECONDS, startDownload } from '../../resources/web/download.js';
import { FAILURE, TransportError } from '../../resources/web/transport.js';

const FILE = Uint8Array.from({ length: 10000 }, (_, i) => (i * 31 + (i >> 8)) & 0xff);
const PATH = new TextEncoder().encode('/s/f.bin');

// A clock whose time moves only when the download sleeps or an attempt takes time.
function fakeClock() {
  const clock = {
    time: 0,
    now: () => clock.time,
    async sleep(milliseconds) {
      clock.time += milliseconds;
    },
  };
  return clock;
}

// Answers "get" from the offset in pieces of 1,000 bytes. Each attempt follows the next plan:
// { fail: kind, after: bytes sent before it fails, takes: milliseconds before its answer, length: the
// length it announces }; without plans left it answers whole, and while `down` every attempt fails as
// unreachable after downTakes.
function fakeTransport(clock, plans = []) {
  const transport = { offsets: [], signals: [], down: false, downTakes: 30000 };
  transport.run = async (command, { signal, onLength, onData }) => {
    const [verb, path, offsetText] = new TextDecoder().decode(command).trimEnd().split('\t');
    assert.equal(verb, 'get');
    assert.equal(path, '/s/f.bin');
    const offset = Number(offsetText);
    transport.offsets.push(offset);
    transport.signals.push(signal);
    const plan = transport.down ? { fail: FAILURE.UNREACHABLE, takes: transport.downTakes } : plans.shift() || {};
    clock.time += plan.takes || 0;
    await null;
    if (plan.fail && !plan.after) throw new TransportError(plan.fail);
    onLength('length' in plan ? plan.length : FILE.length - offset);
    for (let at = offset, sent = 0; at < FILE.length;) {
      if (signal.aborted) throw new TransportError(FAILURE.ABORTED);
      if (plan.fail && sent >= plan.after) throw new TransportError(plan.fail);
      const end = Math.min(at + 1000, FILE.length);
      onData(FILE.slice(at, end));
      sent += end - at;
      at = end;
      await null;
    }
  };
  return transport;
}

// Starts the download with every event recorded; the events' own actions come from `on`.
function start(transport, clock, { size = FILE.length, on = {} } = {}) {
  const events = { progress: [], retries: [], paused: [] };
  const download = startDownload(transport, PATH, size, {
    clock,
    partBytes: 4096,
    onProgress(received, total) {
      events.progress.push([received, total]);
      on.progress?.(received, download);
    },
    onRetry(attempt, nextInMs) {
      events.retries.push([attempt, nextInMs]);
      on.retry?.(download);
    },
    onPaused(received, total) {
      events.paused.push([received, total]);
      on.paused?.(download);
    },
  });
  return { download, events };
}

async function bytesOf(result) {
  return new Uint8Array(await (await result).arrayBuffer());
}

async function failureOf(promise) {
  try {
    await promise;
  } catch (error) {
    assert.ok(error instanceof TransportError, String(error));
    return error.kind;
  }
  return 'no failure';
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 10));

test('an outage shorter than the attempts\' time continues from the offset held, byte for byte', async () => {
  const clock = fakeClock();
  const transport = fakeTransport(clock, [
    { fail: FAILURE.BROKEN, after: 3000 },
    { fail: FAILURE.UNREACHABLE, takes: 5000 },
    { fail: FAILURE.UNREACHABLE },
    { fail: FAILURE.BROKEN, after: 2000 },
  ]);
  const { download, events } = start(transport, clock);
  assert.deepEqual(await bytesOf(download.result), FILE);
  assert.deepEqual(transport.offsets, [0, 3000, 3000, 3000, 5000]);
  // The pauses grow while nothing comes, and start again once bytes came.
  assert.deepEqual(events.retries, [[1, 1000], [2, 2000], [3, 4000], [1, 1000]]);
  assert.deepEqual(events.paused, []);
});

test('a longer outage pauses with what was received, and resume goes on from there', async () => {
  const clock = fakeClock();
  const transport = fakeTransport(clock, [{ fail: FAILURE.BROKEN, after: 4000 }]);
  transport.downTakes = 1000;
  // The first attempt brings 4,000 bytes before the network goes.
  const { download, events } = start(transport, clock, {
    on: { progress: (received) => { if (received === 4000) transport.down = true; } },
  });
  await settle();
  assert.deepEqual(events.paused, [[4000, FILE.length]]);
  // The attempts went on for the whole time, and no longer than one attempt beyond it.
  assert.ok(clock.time >= RETRY_BUDGET_MILLISECONDS && clock.time <= RETRY_BUDGET_MILLISECONDS + transport.downTakes, String(clock.time));
  const waits = events.retries.map(([, next]) => next);
  assert.deepEqual(waits.slice(0, 5), [1000, 2000, 4000, 8000, 15000]);
  assert.ok(transport.offsets.every((offset, i) => i === 0 || offset === 4000), String(transport.offsets));
  // Paused, nothing goes out.
  const asked = transport.offsets.length;
  await settle();
  assert.equal(transport.offsets.length, asked);

  // Resumed while the network is still away: a whole new round of attempts, then paused again.
  download.resume();
  await settle();
  assert.deepEqual(events.paused, [[4000, FILE.length], [4000, FILE.length]]);
  transport.down = false;
  download.resume();
  assert.deepEqual(await bytesOf(download.result), FILE);
  assert.equal(transport.offsets.at(-1), 4000);
});

test('cancel ends the download while it receives, while it waits to try again, and while paused', async () => {
  const cases = [
    ['receiving', [], { progress: (received, download) => { if (received === 2000) download.cancel(); } }],
    ['waiting', [{ fail: FAILURE.BROKEN, after: 2000 }], { retry: (download) => download.cancel() }],
    ['paused', [{ fail: FAILURE.BROKEN, after: 2000 }], { paused: (download) => download.cancel() }],
  ];
  for (const [when, plans, on] of cases) {
    const clock = fakeClock();
    const transport = fakeTransport(clock, plans);
    // Once it has failed, the network stays away.
    const { download, events } = start(transport, clock, { on: { retry: () => { transport.down = true; }, ...on } });
    assert.equal(await failureOf(download.result), FAILURE.ABORTED, when);
    const asked = transport.offsets.length;
    await settle();
    assert.equal(transport.offsets.length, asked, when);
    assert.equal(events.progress.at(-1)[0], 2000, when);
    if (when === 'receiving') assert.ok(transport.signals[0].aborted);
  }
});

test('a failure that asking again cannot mend ends the download at once', async () => {
  for (const kind of [FAILURE.KEY, FAILURE.TAMPERED, FAILURE.NOT_FOUND, FAILURE.PASSWORD, FAILURE.READ_ERROR]) {
    for (const after of [0, 2000]) {
      const clock = fakeClock();
      const transport = fakeTransport(clock, [{ fail: kind, after }]);
      const { download, events } = start(transport, clock);
      assert.equal(await failureOf(download.result), kind, `${kind} after ${after}`);
      assert.deepEqual(transport.offsets, [0]);
      assert.deepEqual([events.retries, events.paused], [[], []]);
    }
  }
  // The file changed between two answers: its size no longer agrees with the first answer's.
  const clock = fakeClock();
  const transport = fakeTransport(clock, [{ fail: FAILURE.BROKEN, after: 3000 }, { length: 9999 }]);
  const { download } = start(transport, clock);
  assert.equal(await failureOf(download.result), FAILURE.BROKEN);
  assert.deepEqual(transport.offsets, [0, 3000]);
  assert.ok(transport.signals[1].aborted, 'the changed answer is dropped');
});

test('progress counts the file\'s bytes against the size the answer gives', async () => {
  // The listing gave no size: the total is known from the first answer on; a legacy answer that does not
  // say its length leaves it unknown to the end.
  for (const [announced, total] of [[undefined, FILE.length], [null, null]]) {
    const clock = fakeClock();
    const plans = [{ fail: FAILURE.BROKEN, after: 5000 }, {}];
    if (announced === null) for (const plan of plans) plan.length = null;
    const transport = fakeTransport(clock, plans);
    const { download, events } = start(transport, clock, { size: null });
    assert.deepEqual(await bytesOf(download.result), FILE);
    assert.deepEqual(events.progress, Array.from({ length: 10 }, (_, i) => [1000 * (i + 1), total]));
  }
  // An empty file (or one the listing says is): asked for all the same, it gives an empty file.
  const commands = [];
  const empty = startDownload({ run: async (command, { onLength }) => { commands.push(command); onLength(0); } }, PATH, 0, {
    clock: fakeClock(), onProgress() {}, onRetry() {}, onPaused() {},
  });
  assert.equal((await empty.result).size, 0);
  assert.equal(commands.length, 1);
});
