// Development and browser-test server for the front end outside the shell.
// It serves the built page (optional) and answers the page's preview posts
// "/__launcher/catalog/<action>" by running the real launcher's
// "catalog-cli" way against a test data folder.
//
//   node tools/dev_server/server.mjs --launcher build/src/exe/korvane-launcher \
//        --data /tmp/kvn-data [--dist build/src/shell/frontend-dist] [--port 1431]
//        [--version 0.1.33] [--update <manifest file>] [--program-files-x86 <folder>]
//        [--service <address> --service-cli <kvn-service-catalog-cli>]
//
// The launcher takes the distribution service's address from its built-in
// settings. With --service, catalog posts run through kvn-service-catalog-cli
// (tools/dev_server), the same "catalog-cli" way whose service configuration
// names that address instead (the stand-in service, kvn-fake-service), so
// the account and the cloud catalog can be walked in a browser.
//
// The page it serves carries the shell's content security policy, read from
// the shell's own source. "/__launcher/version" answers the launcher's
// version (--version, else the project version in CMakeLists.txt, the one
// source of the native "app version" command). "/v1/launcher/update", the
// update manifest the browser preview reads, answers the --update file
// while it exists, else 204 (no update).
//
// It listens on 127.0.0.1 only, answers only JSON POSTs to known action
// names, checks the Host header (no DNS rebinding), and starts the launcher
// with an argument list, never through a shell. Its first output line is
// "listening on http://127.0.0.1:<port>".
import { createServer } from 'node:http';
import { execFile } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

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
  if ((out.service === undefined) !== (out['service-cli'] === undefined)) {
    console.error('--service and --service-cli go together');
    process.exit(2);
  }
  if (out.service !== undefined && !/^http:\/\/127\.0\.0\.1:\d+\/?$/.test(out.service)) {
    console.error('--service must be the stand-in service on http://127.0.0.1:<port>');
    process.exit(2);
  }
  return out;
}

const config = options(process.argv);
const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

// The C++ string literals that make up kContentSecurityPolicy, from the
// first header of src/shell or src/builtin that defines it.
function shellPolicy() {
  for (const folder of ['shell', 'builtin']) {
    let names = [];
    try {
      names = readdirSync(join(repo, 'src', folder)).filter((n) => n.endsWith('.h')).sort();
    } catch {
      continue;
    }
    for (const n of names) {
      const source = readFileSync(join(repo, 'src', folder, n), 'utf8');
      const m = /kContentSecurityPolicy\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/.exec(source);
      if (m) return [...m[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((x) => x[1]).join('');
    }
  }
  throw new Error('the shell\'s content security policy (kContentSecurityPolicy) was not found under src/shell or src/builtin');
}

function projectVersion() {
  if (config.version) return config.version;
  const m = /project\s*\(\s*\S+\s+VERSION\s+([0-9.]+)/i.exec(readFileSync(join(repo, 'CMakeLists.txt'), 'utf8'));
  if (!m) throw new Error('the project version was not found in CMakeLists.txt');
  return m[1];
}

const policy = shellPolicy();
const launcherVersion = projectVersion();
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
  const [program, args] = config.service
    ? [config['service-cli'], ['--service', config.service, 'catalog-cli', action, file]]
    : [config.launcher, ['catalog-cli', action, file]];
  return new Promise((done) => {
    execFile(
      program,
      args,
      {
        env: {
          PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: config.data, LOCALAPPDATA: config.data,
          ...(config['program-files-x86'] ? { 'ProgramFiles(x86)': config['program-files-x86'] } : {}),
        },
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
  res.writeHead(200, {
    'Content-Type': MIME[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff', 'Content-Security-Policy': policy,
  });
  res.end(readFileSync(file));
}

function updateManifest(req, res) {
  if (req.method !== 'GET') return sendError(res, 405, 'Method not allowed.');
  let body;
  try {
    body = config.update ? readFileSync(config.update) : null;
  } catch {
    body = null;
  }
  if (body === null) {
    res.writeHead(204, { 'Cache-Control': 'no-store' });
    return res.end();
  }
  send(res, 200, body);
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
  if (url.pathname === '/__launcher/version') {
    if (req.method !== 'GET') return sendError(res, 405, 'Method not allowed.');
    return send(res, 200, JSON.stringify({ version: launcherVersion }));
  }
  if (url.pathname === '/v1/launcher/update') return updateManifest(req, res);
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
