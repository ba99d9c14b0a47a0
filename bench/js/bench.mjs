// The JavaScript package against its peers in Node, one CPU, on real text: the
// zh_TW translations under /usr/share/locale (msgunfmt), Big5 through
// iconv -c, as bench/busy.py reads them. Peers: TextDecoder('big5') (decode
// only), iconv-lite and uao-js (npm install --prefix bench/js: not the
// package's dependencies). Each round times every converter once, in turn,
// at 100 B (a stream of calls on pieces of 100 bytes, as a web client gets
// lines), 64 KiB and 64 MiB; the figures are the medians of the rounds, in MB
// of Big5 text a second, both ways.
//   sh js/build.sh && npm install --prefix bench/js && taskset -c 13 node bench/js/bench.mjs [ROUNDS]
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { gzipSync } from 'node:zlib';
import { performance } from 'node:perf_hooks';
import { Big5Decoder, Big5Encoder, decode, encode } from '../../js/index.js';
import { memoryBytes } from '../../js/core.js';

const require = createRequire(import.meta.url);
const iconv = require('iconv-lite');
const uao = require('uao-js');
const rounds = Number(process.argv[2] || 7);

const folder = '/usr/share/locale/zh_TW/LC_MESSAGES';
let utf8 = '';
for (const mo of readdirSync(folder).filter((f) => f.endsWith('.mo')).sort()) {
    utf8 += execFileSync('msgunfmt', [`${folder}/${mo}`], { maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
}
const one = execFileSync('iconv', ['-c', '-f', 'UTF-8', '-t', 'BIG5'], { input: utf8, maxBuffer: 1 << 28 });

// size bytes of the text (repeated), cut after its last whole line.
function textOf(size) {
    const b = Buffer.alloc(size);
    for (let at = 0; at < size; at += one.length) {
        one.copy(b, at, 0, Math.min(one.length, size - at));
    }
    return new Uint8Array(b.buffer, b.byteOffset, b.lastIndexOf(0x0a) + 1);
}

const piece = 100;
const cases = [
    ['100 B', textOf(64 << 10)],
    ['64 KiB', textOf(64 << 10)],
    ['64 MiB', textOf(64 << 20)],
];

function pieces(bytes) {
    const list = [];
    for (let at = 0; at < bytes.length; at += piece) {
        list.push(bytes.subarray(at, at + piece));
    }
    return list;
}

// Each converter: [name, setup(bytes, small) -> function to time].
const decoders = [
    ['convertbig5', (b, small) => {
        if (!small) return () => decode(b);
        const list = pieces(b);
        const d = new Big5Decoder();
        return () => { for (const p of list) d.decode(p, { stream: true }); d.decode(); };
    }],
    ["TextDecoder('big5')", (b, small) => {
        const d = new TextDecoder('big5');
        if (!small) return () => d.decode(b);
        const list = pieces(b);
        return () => { for (const p of list) d.decode(p, { stream: true }); d.decode(); };
    }],
    ['iconv-lite', (b, small) => {
        if (!small) return () => iconv.decode(Buffer.from(b.buffer, b.byteOffset, b.length), 'big5');
        const list = pieces(b).map((p) => Buffer.from(p.buffer, p.byteOffset, p.length));
        return () => { const d = iconv.getDecoder('big5'); for (const p of list) d.write(p); d.end(); };
    }],
    ['uao-js', (b, small) => {
        const latin1 = (p) => Buffer.from(p.buffer, p.byteOffset, p.length).toString('latin1');
        if (!small) return () => uao.decodeSync(latin1(b));
        const list = pieces(b);
        return () => { for (const p of list) uao.decodeSync(latin1(p)); };
    }],
];

// The encoders take the text decoded, in pieces of about 100 bytes of Big5 at 100 B.
const encoders = [
    ['convertbig5', (s, list) => {
        if (!list) return () => encode(s);
        const e = new Big5Encoder();
        return () => { for (const p of list) e.encode(p, { stream: true }); e.encode(); };
    }],
    ['iconv-lite', (s, list) => {
        if (!list) return () => iconv.encode(s, 'big5');
        return () => { const e = iconv.getEncoder('big5'); for (const p of list) e.write(p); e.end(); };
    }],
    ['uao-js', (s, list) => {
        const bytes = (t) => Buffer.from(uao.encodeSync(t, '?'), 'latin1');
        if (!list) return () => bytes(s);
        return () => { for (const p of list) bytes(p); };
    }],
];

// Seconds one run of f takes: runs repeated to fill 50 ms at least.
function time(f) {
    let n = 0;
    const start = performance.now();
    let t;
    do {
        f();
        ++n;
        t = performance.now() - start;
    } while (t < 50);
    return t / 1000 / n;
}

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const rows = [];
for (const [label, bytes] of cases) {
    const small = label === '100 B';
    const text = decode(bytes);
    const list = small ? pieces(bytes).map((p) => decode(p)) : null;
    const runs = [
        ...decoders.map(([name, setup]) => [`decode ${name}`, setup(bytes, small)]),
        ...encoders.map(([name, setup]) => [`encode ${name}`, setup(text, list)]),
    ];
    // Building the strings from UTF-16 (the decoder's output) and writing
    // their units back (the encoder's input), in the ways a package can:
    // which is fastest, and how much of a decode or an encode it is.
    const strings = list || [text];
    const buffers = strings.map((t) => Buffer.from(t, 'utf16le'));
    const arrays = buffers.map((b) => new Uint16Array(b.buffer, b.byteOffset, b.length / 2));
    const utf16 = new TextDecoder('utf-16le');
    const sink = new Uint16Array(Math.max(...arrays.map((a) => a.length)));
    const sinkBuffer = Buffer.from(sink.buffer);
    runs.push(
        ["string from UTF-16: Buffer toString('utf16le')", () => { for (const b of buffers) b.toString('utf16le'); }],
        ["string from UTF-16: TextDecoder('utf-16le')", () => { for (const a of arrays) utf16.decode(a); }],
        ['string from UTF-16: String.fromCharCode', () => {
            for (const a of arrays) {
                let t = '';
                for (let i = 0; i < a.length; i += 8192) t += String.fromCharCode.apply(null, a.subarray(i, i + 8192));
            }
        }],
        ["units of the string: Buffer write('utf16le')", () => { for (const t of strings) sinkBuffer.write(t, 0, 'utf16le'); }],
        ['units of the string: charCodeAt', () => {
            for (const t of strings) for (let i = 0; i < t.length; ++i) sink[i] = t.charCodeAt(i);
        }],
    );
    const seconds = runs.map(() => []);
    for (let r = 0; r < rounds; ++r) {
        for (let k = 0; k < runs.length; ++k) {
            const i = (k + r) % runs.length;
            seconds[i].push(time(runs[i][1]));
        }
    }
    for (let i = 0; i < runs.length; ++i) {
        rows.push([label, runs[i][0], bytes.length / median(seconds[i]) / 1e6]);
    }
}
console.log(`Node ${process.version}, ${rounds} rounds, MB of Big5 text a second (medians)`);
for (const [label, name, mbs] of rows) {
    console.log(`${label.padEnd(7)} ${name.padEnd(52)} ${mbs.toFixed(1).padStart(8)}`);
}
const wasm = readFileSync(new URL('../../js/convertbig5.wasm', import.meta.url));
console.log(`convertbig5.wasm: ${wasm.length} bytes, ${gzipSync(wasm, { level: 9 }).length} with zlib at level 9; ` +
    `module memory after the run: ${(memoryBytes() / 1048576).toFixed(2)} MiB`);
