// Load driver for the Colyseus relay room, with the same workload, checks and
// summary as hunt-load:
//
//   node load.mjs --server ws://HOST:PORT --rooms N --rate K --bytes P --seconds S
//                 [--server-pid PID] [--workers W] [--drain D] [--quiet]
//
// N rooms of 4 clients. Every client sends K messages per second of P bytes;
// the room forwards each to its 3 other clients. Each message carries its room,
// its sender's seat, a sequence number and the send time, so every receiver
// checks that a message reaches exactly the three others of its room, once, in
// order per sender, and never another room. The last line printed is one JSON
// object with the summary (keys shared with hunt-load first).
//
// The clients are spread over W worker threads (default: one per 50 clients,
// at most the number of cores this process may run on), all 4 clients of a
// room in the same worker. The driver's own CPU and the busiest worker's event
// loop utilisation are reported so it can be seen not to be the bottleneck.
//
// "lost" counts messages not received within --drain seconds (default 5) after
// the last send. Throughput and server CPU-seconds are taken from the first
// send to the last delivery, so a server that falls behind and catches up in
// the drain time is not credited with more than it did.

import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { readFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import os from "node:os";
import { performance } from "node:perf_hooks";

const CLIENTS_PER_ROOM = 4;
const HEADER_BYTES = 24; // room u32, seat u8, 3 spare, seq u32, pad u32, send time f64
const MSG_TYPE = 1;      // Colyseus message type used for every relay message

// ---------------------------------------------------------------------------
// Monotonic clock shared by all threads (CLOCK_MONOTONIC), in milliseconds.
function nowMs() {
  return Number(process.hrtime.bigint()) / 1e6;
}

// ---------------------------------------------------------------------------
// Latency histogram in microseconds: exact below 1024 us, then 512 buckets per
// power of two (under 0.2 % error). Mergeable across workers.
const HIST_LINEAR = 1024;
const HIST_SUB = 512;
const HIST_SIZE = HIST_LINEAR + 22 * HIST_SUB;

function histIndex(us) {
  let v = Math.floor(us);
  if (v < 0) v = 0;
  if (v < HIST_LINEAR) return v;
  if (v >= 2 ** 31) v = 2 ** 31 - 1;
  const e = 31 - Math.clz32(v); // >= 10
  const mant = (v >>> (e - 9)) & (HIST_SUB - 1);
  return HIST_LINEAR + (e - 10) * HIST_SUB + mant;
}

function histValue(i) {
  if (i < HIST_LINEAR) return i + 0.5;
  const k = i - HIST_LINEAR;
  const e = Math.floor(k / HIST_SUB) + 10;
  const mant = k % HIST_SUB;
  const step = 2 ** (e - 9);
  return (HIST_SUB + mant) * step + step / 2;
}

function histPercentile(hist, total, p) {
  if (total === 0) return null;
  const rank = Math.max(1, Math.ceil(total * p));
  let seen = 0;
  for (let i = 0; i < hist.length; i++) {
    seen += hist[i];
    if (seen >= rank) return histValue(i);
  }
  return histValue(hist.length - 1);
}

// ---------------------------------------------------------------------------
// /proc readers for the server process and for ourselves.
let clkTck = 100;
try {
  clkTck = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;
} catch { /* keep the usual 100 */ }

function readProc(pid, file) {
  try {
    return readFileSync(`/proc/${pid}/${file}`, "utf8");
  } catch {
    process.stderr.write(`load.mjs: server process ${pid} is gone\n`);
    process.exit(1); // also ends the worker threads
  }
}

function procCpuSeconds(pid) {
  // Fields after the ")" that closes the command name: state is field 3,
  // utime field 14, stime field 15.
  const stat = readProc(pid, "stat");
  const rest = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(rest[11]) + Number(rest[12])) / clkTck;
}

function procStatusKib(pid, key) {
  const status = readProc(pid, "status");
  const m = new RegExp(`^${key}:\\s+(\\d+)\\s+kB`, "m").exec(status);
  return m ? Number(m[1]) : null;
}

// ---------------------------------------------------------------------------
const USAGE =
  "usage: node load.mjs --server ws://HOST:PORT --rooms N --rate K --bytes P --seconds S\n" +
  "                     [--server-pid PID] [--workers W] [--drain SECONDS] [--quiet]";

function fail(message) {
  process.stderr.write(`load.mjs: ${message}\n${USAGE}\n`);
  process.exit(2);
}

function parseArgs(argv) {
  const opts = { server: null, rooms: null, rate: null, bytes: null, seconds: null,
                 serverPid: null, workers: null, drain: 5, quiet: false };
  const num = (name, text, { integer = true, min = 1 } = {}) => {
    const v = Number(text);
    if (!Number.isFinite(v) || (integer && !Number.isInteger(v)) || v < min) {
      fail(`${name} wants ${integer ? "an integer" : "a number"} >= ${min}, got '${text}'`);
    }
    return v;
  };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) fail(`${arg} needs a value`);
      return argv[++i];
    };
    switch (arg) {
      case "--server": opts.server = value(); break;
      case "--rooms": opts.rooms = num(arg, value()); break;
      case "--rate": opts.rate = num(arg, value(), { integer: false, min: 0.1 }); break;
      case "--bytes": opts.bytes = num(arg, value(), { min: HEADER_BYTES }); break;
      case "--seconds": opts.seconds = num(arg, value(), { integer: false, min: 0.5 }); break;
      case "--server-pid": opts.serverPid = num(arg, value()); break;
      case "--workers": opts.workers = num(arg, value()); break;
      case "--drain": opts.drain = num(arg, value(), { integer: false, min: 0 }); break;
      case "--quiet": opts.quiet = true; break;
      case "-h": case "--help": process.stdout.write(`${USAGE}\n`); process.exit(0);
      default: fail(`unknown argument '${arg}'`);
    }
  }
  for (const k of ["server", "rooms", "rate", "bytes", "seconds"]) {
    if (opts[k] === null) fail(`--${k} is required`);
  }
  let url;
  try { url = new URL(opts.server); } catch { fail(`--server wants ws://HOST:PORT, got '${opts.server}'`); }
  if (url.protocol !== "ws:" || !url.port) fail(`--server wants ws://HOST:PORT, got '${opts.server}'`);
  if (opts.bytes > 4096 - 8) fail("--bytes must stay under the relay's 4 KiB message limit");
  if (opts.serverPid !== null) {
    try { readFileSync(`/proc/${opts.serverPid}/stat`); } catch { fail(`no process ${opts.serverPid} for --server-pid`); }
  }
  return opts;
}

// ---------------------------------------------------------------------------
async function mainThread() {
  const opts = parseArgs(process.argv.slice(2));
  const clients = opts.rooms * CLIENTS_PER_ROOM;
  const cores = typeof os.availableParallelism === "function" ? os.availableParallelism() : os.cpus().length;
  const workers = Math.min(opts.rooms, opts.workers ?? Math.max(1, Math.min(cores, Math.ceil(clients / 50))));
  const log = (line) => { if (!opts.quiet) process.stderr.write(`${line}\n`); };

  // Rooms dealt round-robin to workers.
  const roomLists = Array.from({ length: workers }, () => []);
  for (let r = 0; r < opts.rooms; r++) roomLists[r % workers].push(r);

  const pool = roomLists.map((rooms, index) => new Worker(new URL(import.meta.url), {
    workerData: { index, rooms, server: opts.server, rate: opts.rate, bytes: opts.bytes,
                  seconds: opts.seconds, drain: opts.drain },
  }));
  const waitAll = (type) => Promise.all(pool.map((w) => new Promise((resolve, reject) => {
    const onMessage = (msg) => {
      if (msg.type === type) { w.off("message", onMessage); resolve(msg); }
      else if (msg.type === "fatal") reject(new Error(msg.error));
    };
    w.on("message", onMessage);
    w.once("error", reject);
  })));

  const stopAll = () => Promise.all(pool.map((w) => w.terminate()));
  const tConnect = nowMs();
  try {
    await waitAll("ready");
  } catch (err) {
    await stopAll();
    process.stderr.write(`load.mjs: cannot set up the rooms: ${err.message}\n`);
    process.exit(1);
  }
  log(`${clients} clients in ${opts.rooms} rooms joined in ${((nowMs() - tConnect) / 1000).toFixed(1)} s ` +
      `(${workers} worker thread${workers > 1 ? "s" : ""})`);

  // Everybody starts on the same tick; the send window is measured from it.
  const t0 = nowMs() + 300;
  for (const w of pool) w.postMessage({ type: "start", t0 });
  const results = waitAll("done");
  results.catch(() => {}); // awaited below, once the send window is over

  const sleepUntil = (t) => new Promise((r) => setTimeout(r, Math.max(0, t - nowMs())));
  await sleepUntil(t0);
  const cpu0 = process.cpuUsage();
  const w0 = nowMs();
  const srv0 = opts.serverPid !== null ? procCpuSeconds(opts.serverPid) : null;
  await sleepUntil(t0 + opts.seconds * 1000);
  const w1 = nowMs();
  const srv1 = opts.serverPid !== null ? procCpuSeconds(opts.serverPid) : null;
  const rssKib = opts.serverPid !== null ? procStatusKib(opts.serverPid, "VmRSS") : null;
  const hwmKib = opts.serverPid !== null ? procStatusKib(opts.serverPid, "VmHWM") : null;
  const cpu1 = process.cpuUsage(cpu0);
  const wallS = (w1 - w0) / 1000;

  let parts;
  try {
    parts = await results;
  } catch (err) {
    await stopAll();
    process.stderr.write(`load.mjs: a worker failed: ${err.message}\n`);
    process.exit(1);
  }
  const srv2 = opts.serverPid !== null ? procCpuSeconds(opts.serverPid) : null;
  await stopAll();

  const sum = (k) => parts.reduce((a, p) => a + p[k], 0);
  const hist = new Float64Array(HIST_SIZE);
  for (const p of parts) for (let i = 0; i < HIST_SIZE; i++) hist[i] += p.hist[i];
  const sent = sum("sent");
  const delivered = sum("delivered");
  const expected = sent * (CLIENTS_PER_ROOM - 1);
  const maxUs = parts.reduce((a, p) => Math.max(a, p.maxUs), 0);
  const round = (v, d = 3) => (v === null ? null : Number(v.toFixed(d)));
  const p50 = histPercentile(hist, delivered, 0.50);
  const p99 = histPercentile(hist, delivered, 0.99);
  const lastDelivery = parts.reduce((a, p) => Math.max(a, p.lastDeliveryMs), 0);
  const spanS = Math.max(wallS, (lastDelivery - w0) / 1000);
  const serverCpuS = srv0 === null ? null : srv2 - srv0;

  const summary = {
    clients,
    sent,
    delivered,
    lost: expected - delivered,
    out_of_order: sum("outOfOrder"),
    p50_ms: p50 === null ? null : round(p50 / 1000),
    p99_ms: p99 === null ? null : round(p99 / 1000),
    max_ms: delivered === 0 ? null : round(maxUs / 1000),
    server_cpu_percent: srv0 === null ? null : round(((srv1 - srv0) / wallS) * 100, 1),
    server_rss_kib: rssKib,
    // Checks and context beyond hunt-load's keys.
    duplicates: sum("duplicates"),
    misrouted: sum("misrouted"),
    corrupt: sum("corrupt"),
    disconnects: sum("disconnects"),
    server_hwm_kib: hwmKib,
    seconds: round(wallS),
    delivery_span_s: round(spanS),
    delivered_per_s: round(delivered / spanS, 1),
    server_cpu_s: round(serverCpuS),
    msgs_per_server_cpu_s: serverCpuS ? Math.round(delivered / serverCpuS) : null,
    driver_workers: workers,
    driver_cpu_percent: round(((cpu1.user + cpu1.system) / 1e6 / wallS) * 100, 1),
    driver_max_elu_percent: round(parts.reduce((a, p) => Math.max(a, p.elu), 0) * 100, 1),
    driver_max_lag_ms: round(parts.reduce((a, p) => Math.max(a, p.maxLagMs), 0)),
  };
  const problems = [];
  if (summary.lost > 0) problems.push(`${summary.lost} lost`);
  for (const k of ["out_of_order", "duplicates", "misrouted", "corrupt", "disconnects"]) {
    if (summary[k] > 0) problems.push(`${summary[k]} ${k.replace("_", " ")}`);
  }
  log(`sent ${sent}, delivered ${delivered}/${expected}` + (problems.length ? ` (${problems.join(", ")})` : ", all checks passed") +
      `; driver CPU ${summary.driver_cpu_percent}% over ${workers} thread(s), busiest thread ` +
      `${summary.driver_max_elu_percent}% busy, max send lag ${summary.driver_max_lag_ms} ms`);
  process.stdout.write(`${JSON.stringify(summary)}\n`);
  process.exit(0);
}

// ---------------------------------------------------------------------------
async function workerThread() {
  const { Client } = await import("@colyseus/sdk");
  const { rooms, server, rate, bytes, seconds, drain } = workerData;
  const perSender = Math.round(rate * seconds); // messages each client sends
  const periodMs = 1000 / rate;

  // seats[r * 4 + s] is the client with seat s in the r-th room of this worker.
  const seats = [];
  const stats = { sent: 0, delivered: 0, outOfOrder: 0, duplicates: 0, misrouted: 0, corrupt: 0,
                  disconnects: 0, maxUs: 0, maxLagMs: 0, lastDeliveryMs: 0, elu: 0 };
  const hist = new Float64Array(HIST_SIZE);
  let sending = false;
  let finished = false;
  const expectedTotal = rooms.length * CLIENTS_PER_ROOM * perSender * (CLIENTS_PER_ROOM - 1);

  const bitmapBytes = Math.ceil(perSender / 8);

  function makeSeat(room, seat, globalRoom) {
    return {
      room, seat, globalRoom,
      seq: 0,
      // per other seat: highest seq seen and a bitmap of seqs seen
      maxSeen: new Int32Array(CLIENTS_PER_ROOM).fill(-1),
      seen: Array.from({ length: CLIENTS_PER_ROOM }, () => new Uint8Array(bitmapBytes)),
      buf: new Uint8Array(bytes),
    };
  }

  function onRelay(me, data) {
    if (finished) return;
    if (!(data instanceof Uint8Array) || data.byteLength !== bytes) { stats.corrupt++; return; }
    const dv = new DataView(data.buffer, data.byteOffset, data.byteLength);
    const room = dv.getUint32(0, true);
    const from = data[4];
    const seq = dv.getUint32(8, true);
    const sentAt = dv.getFloat64(16, true);
    // Another room's message, or our own sent back to us: it should not be here.
    if (room !== me.globalRoom || from === me.seat) { stats.misrouted++; return; }
    if (from >= CLIENTS_PER_ROOM || seq >= perSender) { stats.corrupt++; return; }
    for (let i = HEADER_BYTES; i < bytes; i++) {
      if (data[i] !== ((seq + i) & 0xff)) { stats.corrupt++; return; }
    }
    const bits = me.seen[from];
    const mask = 1 << (seq & 7);
    if (bits[seq >> 3] & mask) { stats.duplicates++; return; }
    bits[seq >> 3] |= mask;
    if (seq < me.maxSeen[from]) stats.outOfOrder++;
    else me.maxSeen[from] = seq;
    const t = nowMs();
    stats.lastDeliveryMs = t;
    const us = (t - sentAt) * 1000;
    hist[histIndex(us)]++;
    if (us > stats.maxUs) stats.maxUs = us;
    stats.delivered++;
    if (stats.delivered === expectedTotal && !sending) finish();
  }

  function send(me) {
    const b = me.buf;
    const dv = new DataView(b.buffer);
    dv.setUint32(0, me.globalRoom, true);
    b[4] = me.seat;
    dv.setUint32(8, me.seq, true);
    for (let i = HEADER_BYTES; i < bytes; i++) b[i] = (me.seq + i) & 0xff;
    dv.setFloat64(16, nowMs(), true);
    me.client.sendBytes(MSG_TYPE, b);
    me.seq++;
    stats.sent++;
  }

  // --- join: seat 0 creates the room, seats 1..3 join it by id -------------
  const sdk = new Client(server);
  async function joinRoom(localIndex, globalRoom) {
    const first = await sdk.create("relay");
    const roomSeats = [first];
    for (let s = 1; s < CLIENTS_PER_ROOM; s++) roomSeats.push(await sdk.joinById(first.roomId));
    roomSeats.forEach((client, s) => {
      const me = makeSeat(localIndex, s, globalRoom);
      me.client = client;
      client.onMessage(MSG_TYPE, (data) => onRelay(me, data));
      client.onMessage("*", () => { stats.corrupt++; });
      client.onLeave(() => { if (!finished) stats.disconnects++; });
      seats[localIndex * CLIENTS_PER_ROOM + s] = me;
    });
  }
  const CONCURRENT_JOINS = 16;
  let next = 0;
  const joiners = Array.from({ length: Math.min(CONCURRENT_JOINS, rooms.length) }, async () => {
    while (next < rooms.length) {
      const i = next++;
      await joinRoom(i, rooms[i]);
    }
  });
  try {
    await Promise.all(joiners);
  } catch (err) {
    parentPort.postMessage({ type: "fatal", error: `join failed: ${err && (err.message || err.code || err)}` });
    return;
  }
  parentPort.postMessage({ type: "ready" });

  // --- send: every client gets a fixed slot inside the period --------------
  const t0 = await new Promise((resolve) => parentPort.once("message", (m) => resolve(m.t0)));
  const nSlots = Math.max(1, Math.min(64, Math.floor(periodMs)));
  const slotMs = periodMs / nSlots;
  const slots = Array.from({ length: nSlots }, () => []);
  for (const me of seats) slots[Math.floor(Math.random() * nSlots)].push(me);
  const totalEvents = perSender * nSlots;
  let event = 0;

  function finish() {
    if (finished) return;
    finished = true;
    clearTimeout(drainTimer);
    stats.elu = performance.eventLoopUtilization(eluSend, elu0).utilization;
    for (const me of seats) me.client.leave(true).catch(() => {});
    parentPort.postMessage({ type: "done", ...stats, hist });
  }
  let drainTimer = null;
  let elu0 = null;    // utilisation counted over the send window only
  let eluSend = null;

  sending = true;
  function tick() {
    if (elu0 === null) elu0 = performance.eventLoopUtilization();
    const now = nowMs();
    while (event < totalEvents) {
      const due = t0 + Math.floor(event / nSlots) * periodMs + (event % nSlots) * slotMs;
      if (due > now) {
        setTimeout(tick, Math.max(0, due - nowMs()));
        return;
      }
      const lag = now - due;
      if (lag > stats.maxLagMs) stats.maxLagMs = lag;
      for (const me of slots[event % nSlots]) send(me);
      event++;
    }
    sending = false;
    eluSend = performance.eventLoopUtilization();
    if (stats.delivered === expectedTotal) finish();
    else drainTimer = setTimeout(finish, Math.max(0, t0 + seconds * 1000 + drain * 1000 - nowMs()));
  }
  setTimeout(tick, Math.max(0, t0 - nowMs()));
}

if (isMainThread) {
  await mainThread();
} else {
  workerThread().catch((err) => parentPort.postMessage({ type: "fatal", error: String(err && err.stack || err) }));
}
