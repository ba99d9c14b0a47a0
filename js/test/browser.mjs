// The module in a browser: serves the project on 127.0.0.1 (a port the system
// picks) and opens js/test/browser/page.html in headless Chromium (CHROMIUM,
// default chromium), which posts the checks that failed. Exit status 0 when
// none did, 1 otherwise.
//   node js/test/browser.mjs
import { createServer } from 'node:http';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
// Only what the page needs, under these folders.
const served = ['/js/', '/examples/'];

let done;
const result = new Promise((resolve) => { done = resolve; });
const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'POST' && url.pathname === '/result') {
        let body = '';
        req.on('data', (c) => { body += c; });
        req.on('end', () => { res.end(); done(JSON.parse(body)); });
        return;
    }
    const file = path.join(root, path.normalize(url.pathname));
    if (!served.some((p) => url.pathname.startsWith(p)) || !file.startsWith(root)) {
        res.writeHead(404).end();
        return;
    }
    try {
        const body = readFileSync(file);
        res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
        res.end(body);
    } catch {
        res.writeHead(404).end();
    }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const page = `http://127.0.0.1:${server.address().port}/js/test/browser/page.html`;

const profile = mkdtempSync(path.join(tmpdir(), 'convertbig5-chromium-'));
const browser = spawn(process.env.CHROMIUM || 'chromium', [
    '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', `--user-data-dir=${profile}`, page,
], { stdio: ['ignore', 'ignore', 'pipe'] });
let log = '';
browser.stderr.on('data', (c) => { log += c; });
const exited = new Promise((resolve) => browser.on('exit', (code) => resolve(['exited', code])));
const timeout = new Promise((resolve) => setTimeout(() => resolve(['timeout']), 120000));

const failures = await Promise.race([result, exited, timeout]);
browser.kill();
server.close();
await exited;
// Chromium's helper processes may still be writing into the profile as the
// main one goes: retry, and leave it to the system's temporary folder if it
// is still busy (no failure of the page's checks).
try {
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
} catch (e) {
    console.error(`convertBig5: ${profile} left behind: ${e.message}`);
}
if (!Array.isArray(failures) || failures[0] === 'exited' || failures[0] === 'timeout') {
    console.error(`convertBig5: the page posted no result (${failures.join(' ')}); chromium said:\n${log}`);
    process.exit(1);
}
for (const f of failures) {
    console.error(`convertBig5: failed in Chromium: ${f}`);
}
console.log(failures.length === 0 ? `ok: ${page}` : `${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
