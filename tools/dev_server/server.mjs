// Development and browser-test server for the front end outside the shell.
// It serves the built page (optional) and answers the page's preview posts
// "/__launcher/catalog/<action>" by running the real launcher's
// "catalog-cli" way against a test data folder.
//
//   node tools/dev_server/server.mjs --launcher build/src/exe/korvane-launcher \
//        --data /tmp/kvn-data [--dist build/src/shell/frontend-dist] [--port 1431]
//
// It listens on 127.0.0.1 only, answers only JSON POSTs to known action
// names, checks the Host header (no DNS rebinding), and starts the launcher
// with an argument list, never through a shell. Its first output line is
// "listening on http://127.0.0.1:<port>".
import { createServer } from 'node:http';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, resolve, sep } from 'node:path';

const MAX_BODY = 1024 * 1024;
const ACTIONS = new Set([
  'state', 'connect', 'install', 'progress', 'uninstall', 'verify', 'library-open', 'library-location',
  'library-default', 'community-link', 'launch', 'launch-status', 'games', 'settings-discover', 'settings-game',
  'settings-mods', 'settings-read', 'settings-save', 'careers', 'career', 'career-journal', 'european-places',
  'account-status', 'account-login', 'account-poll', 'account-cancel', 'account-logout', 'account-orders',
  'account-order', 'account-cloud', 'account-checkout',
]);
const MIME = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.webp': 'image/webp', '.woff2': 'font/woff2', '.json': 'application/json',
};

function options(argv) {
  const out = { port: 1431 };
  for (let i = 2; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    out[key] = argv[i + 1];
  }
  if (!out.launcher || !out.data) {
    console.error('usage: server.mjs --launcher <korvane-launcher> --data <folder> [--dist <folder>] [--port <n>]');
    process.exit(2);
  }
  out.port = Number(out.port);
  return out;
}

const config = options(process.argv);
const scratch = mkdtempSync(join(tmpdir(), 'kvn-dev-server-'));
let requestCounter = 0;

function send(res, status, body, type = 'application/json; charset=utf-8') {
  res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff' });
  res.end(body);
}

function sendError(res, status, message) {
  send(res, status, JSON.stringify({ error: message }));
}

function hostAllowed(req, port) {
  const host = req.headers.host ?? '';
  return host === `127.0.0.1:${port}` || host === `localhost:${port}`;
}

function readBody(req) {
  return new Promise((resolveBody, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new Error('too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolveBody(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function runCatalogCli(action, requestText) {
  const file = join(scratch, `request-${++requestCounter}.json`);
  writeFileSync(file, requestText);
  return new Promise((done) => {
    execFile(
      config.launcher,
      ['catalog-cli', action, file],
      {
        env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: config.data, LOCALAPPDATA: config.data },
        timeout: 120_000,
        maxBuffer: 16 * 1024 * 1024,
        windowsHide: true,
      },
      (error, stdout) => {
        rmSync(file, { force: true });
        const line = stdout.trim();
        if (error && error.code !== 1) return done({ status: 502, body: JSON.stringify({ error: 'catalog-cli failed' }) });
        done({ status: error ? 500 : 200, body: line });
      },
    );
  });
}

async function catalog(req, res, action) {
  if (req.method !== 'POST') return sendError(res, 405, 'Only POST is answered.');
  const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (type !== 'application/json') return sendError(res, 415, 'The request must be JSON.');
  const origin = req.headers.origin;
  if (origin !== undefined && origin !== `http://${req.headers.host}`) return sendError(res, 403, 'Foreign origin.');
  if (!ACTIONS.has(action)) return sendError(res, 404, 'Неизвестная команда каталога.');
  let text;
  try {
    text = await readBody(req);
    JSON.parse(text);
  } catch {
    return sendError(res, 400, 'The request body is not JSON.');
  }
  const result = await runCatalogCli(action, text);
  send(res, result.status, result.body);
}

function serveStatic(req, res) {
  if (!config.dist) return sendError(res, 404, 'Not found.');
  if (req.method !== 'GET' && req.method !== 'HEAD') return sendError(res, 405, 'Method not allowed.');
  const root = resolve(config.dist);
  let path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
  if (path.endsWith('/')) path += 'index.html';
  let file = resolve(root, '.' + path);
  if (file !== root && !file.startsWith(root + sep)) return sendError(res, 404, 'Not found.');
  try {
    if (!statSync(file).isFile()) throw new Error('not a file');
  } catch {
    file = join(root, 'index.html');  // the page answers every unknown path
  }
  send(res, 200, readFileSync(file), MIME[extname(file)] ?? 'application/octet-stream');
}

const server = createServer((req, res) => {
  const port = server.address().port;
  if (!hostAllowed(req, port)) return sendError(res, 421, 'Wrong host.');
  const url = new URL(req.url, `http://127.0.0.1:${port}`);
  const prefix = '/__launcher/catalog/';
  if (url.pathname.startsWith(prefix)) {
    catalog(req, res, url.pathname.slice(prefix.length)).catch(() => sendError(res, 500, 'Internal error.'));
    return;
  }
  try {
    serveStatic(req, res);
  } catch {
    sendError(res, 400, 'Bad request.');
  }
});

function shutdown() {
  server.close();
  rmSync(scratch, { recursive: true, force: true });
  process.exit(0);
}
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);

server.listen(config.port, '127.0.0.1', () => {
  console.log(`listening on http://127.0.0.1:${server.address().port}`);
});
