// Relay room on Colyseus: the peer server that hunt-server is compared with.
//
//   node server.mjs --listen HOST:PORT [--log-level LEVEL] [--stats-interval S]
//
// One room type, "relay": at most 4 clients, no synchronised state (no schema,
// no patches), and every message a client sends is forwarded unchanged to the
// other clients of its room. That is the same job hunt-server's rooms do for
// remote calls, so the two can be loaded with the same workload.

import { Room, Server } from "@colyseus/core";
import { WebSocketTransport } from "@colyseus/ws-transport";

const USAGE = "usage: node server.mjs --listen HOST:PORT [--log-level error|warn|info|debug] [--stats-interval S]";

function fail(message) {
  process.stderr.write(`server.mjs: ${message}\n${USAGE}\n`);
  process.exit(2);
}

function parseArgs(argv) {
  const opts = { listen: null, logLevel: "info", statsInterval: 0 };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) fail(`${arg} needs a value`);
      return argv[++i];
    };
    switch (arg) {
      case "--listen": opts.listen = value(); break;
      case "--log-level": opts.logLevel = value(); break;
      case "--stats-interval": opts.statsInterval = Number(value()); break;
      case "-h": case "--help": process.stdout.write(`${USAGE}\n`); process.exit(0);
      default: fail(`unknown argument '${arg}'`);
    }
  }
  if (!opts.listen) fail("--listen is required");
  const m = /^(.+):(\d{1,5})$/.exec(opts.listen);
  if (!m || Number(m[2]) > 65535) fail(`--listen wants HOST:PORT, got '${opts.listen}'`);
  opts.host = m[1].replace(/^\[(.*)\]$/, "$1");
  opts.port = Number(m[2]);
  if (!["error", "warn", "info", "debug"].includes(opts.logLevel)) fail(`unknown log level '${opts.logLevel}'`);
  if (!Number.isFinite(opts.statsInterval) || opts.statsInterval < 0) fail("--stats-interval wants a number of seconds >= 0");
  return opts;
}

const opts = parseArgs(process.argv.slice(2));
const debug = opts.logLevel === "debug";
const info = opts.logLevel === "info" || debug;

let relayed = 0; // messages received from clients and forwarded
let roomsOpen = 0;
let clientsIn = 0;

class RelayRoom extends Room {
  maxClients = 4;
  patchRate = null; // nothing to patch: the room has no state

  onCreate() {
    roomsOpen++;
    // Any message type, binary or not: send it on, as is, to everybody else.
    this.onMessage("*", (client, type, message) => {
      relayed++;
      if (message instanceof Uint8Array) {
        this.broadcastBytes(type, message, { except: client });
      } else {
        this.broadcast(type, message, { except: client });
      }
    });
  }

  onJoin(client) {
    clientsIn++;
    if (debug) console.log(`join room=${this.roomId} session=${client.sessionId}`);
  }

  onLeave(client) {
    clientsIn--;
    if (debug) console.log(`leave room=${this.roomId} session=${client.sessionId}`);
  }

  onDispose() {
    roomsOpen--;
  }
}

const server = new Server({
  greet: false,
  transport: new WebSocketTransport({ pingInterval: 3000 }),
  express: (app) => {
    // Readiness probe for scripts that start this server.
    app.get("/health", (_req, res) => res.json({ ok: true, rooms: roomsOpen, clients: clientsIn }));
  },
});
server.define("relay", RelayRoom);

try {
  await server.listen(opts.port, opts.host);
} catch (err) {
  process.stderr.write(`server.mjs: cannot listen on ${opts.listen}: ${err.message}\n`);
  process.exit(1);
}
if (info) console.log(`colyseus relay listening on ${opts.host}:${opts.port} pid=${process.pid}`);

if (opts.statsInterval > 0) {
  let last = 0;
  setInterval(() => {
    const now = relayed;
    console.log(`stats rooms=${roomsOpen} clients=${clientsIn} relayed_per_s=${((now - last) / opts.statsInterval).toFixed(0)}`);
    last = now;
  }, opts.statsInterval * 1000).unref();
}
