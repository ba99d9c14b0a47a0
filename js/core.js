// core.js: the one layer that calls the WebAssembly module (its C side is
// wasm/glue.c). It loads the module beside this file, copies input into the
// module's input slice, and moves strings in and out of the module as UTF-16,
// the form a JavaScript string holds: in Node through a Buffer over the
// module's memory (toString('utf16le') and write, which copy the units
// natively), elsewhere through TextDecoder('utf-16le') and charCodeAt. Input
// larger than a slice goes in slices, so the module's memory never grows with
// the input.

const url = new URL('./convertbig5.wasm', import.meta.url);

async function instantiate() {
    if (typeof process === 'object' && process.versions && process.versions.node &&
        url.protocol === 'file:') {
        const { readFile } = await import('node:fs/promises');
        return (await WebAssembly.instantiate(await readFile(url))).instance;
    }
    const response = fetch(url);
    try {
        return (await WebAssembly.instantiateStreaming(response)).instance;
    } catch {
        // A server that does not send application/wasm.
        const bytes = await (await response).arrayBuffer();
        return (await WebAssembly.instantiate(bytes)).instance;
    }
}

const wasm = (await instantiate()).exports;
wasm._initialize();

const memory = wasm.memory;
const inputAt = wasm.cb5js_input();
const outputAt = wasm.cb5js_output();
const infoAt = wasm.cb5js_info();
// The most input bytes one call takes (half as many UTF-16 units for the
// encoder), and the room for its output in units (twice as many bytes for the
// encoder).
export const slice = wasm.cb5js_slice();
const units = slice / 2;
const room = wasm.cb5js_room();

// Node's Buffer where there is one: a string from UTF-16 and back in a
// native copy, 4 to 50 times as fast as TextDecoder('utf-16le') and
// charCodeAt (Node 20).
const NodeBuffer = typeof globalThis.Buffer === 'function' &&
    typeof globalThis.Buffer.from === 'function' ? globalThis.Buffer : null;
const utf16 = NodeBuffer ? null : new TextDecoder('utf-16le');

// Views of the module's memory, made again when it grows: only a new
// decoder, encoder or detector can grow it (the heap, up to the memory's
// maximum).
let bytes;
let codes; // the UTF-16 units of the memory
let buffer; // the memory as a Node Buffer
export let info;
function views() {
    if (bytes === undefined || bytes.buffer !== memory.buffer) {
        bytes = new Uint8Array(memory.buffer);
        codes = new Uint16Array(memory.buffer);
        buffer = NodeBuffer ? NodeBuffer.from(memory.buffer) : null;
        info = new Float64Array(memory.buffer, infoAt, 9);
    }
}
views();

// The string of the n units at the module's output.
function string(n) {
    return buffer ? buffer.toString('utf16le', outputAt, outputAt + 2 * n)
        : utf16.decode(codes.subarray(outputAt / 2, outputAt / 2 + n));
}

// Writes the units of s to the module's input (s.length at most units).
function put(s) {
    if (buffer) {
        buffer.write(s, inputAt, 'utf16le');
        return;
    }
    for (let i = 0, k = inputAt / 2; i < s.length; ++i, ++k) {
        codes[k] = s.charCodeAt(i);
    }
}

export const OK = 0;
export const INVALID = 1;
export const OUTPUT_FULL = 2;
const BAD_ARGUMENT = 3;

const ascii = new TextDecoder('utf-8');

// The string at address at of the module's memory, up to its NUL.
function text(at) {
    return ascii.decode(bytes.subarray(at, bytes.indexOf(0, at)));
}

// The short names of the module's tables ('big5', 'uao', 'hkscs'), index t
// being table t (cb5_table), as the module lists them.
export const tables = [];
for (let at; (at = wasm.cb5js_table_name(tables.length)) !== 0;) {
    tables.push(text(at));
}

// The module's memory in bytes (for the tests of its bound).
export function memoryBytes() {
    return memory.buffer.byteLength;
}

// A decoder (table an index of tables, errors 0..2 as cb5_errors) in the
// module's memory; free it with release.
export function newDecoder(table, errors) {
    const p = wasm.cb5js_decoder(table, errors);
    views();
    if (p === 0) {
        throw new RangeError('convertBig5: the module has no memory left for a decoder');
    }
    return p;
}

export function newEncoder(table, errors) {
    const p = wasm.cb5js_encoder(table, errors);
    views();
    if (p === 0) {
        throw new RangeError('convertBig5: the module has no memory left for an encoder');
    }
    return p;
}

export function resetDecoder(p) {
    wasm.cb5js_decoder_reset(p);
}

export function resetEncoder(p) {
    wasm.cb5js_encoder_reset(p);
}

// A detector in the module's memory; free it with release.
export function newDetector() {
    const p = wasm.cb5js_detector();
    views();
    if (p === 0) {
        throw new RangeError('convertBig5: the module has no memory left for a detector');
    }
    return p;
}

// Counts src (a Uint8Array) after what detector p has counted.
export function feed(p, src) {
    for (let at = 0; at < src.length; at += slice) {
        const n = Math.min(src.length - at, slice);
        bytes.set(n === src.length ? src : src.subarray(at, at + n), inputAt);
        wasm.cb5js_detector_feed(p, n);
    }
}

// The answer of detector p for what it has counted: {answer (cb5_answer),
// line (as --detect prints it)}.
export function detection(p) {
    const answer = wasm.cb5js_detector_result(p);
    return { answer, line: text(outputAt) };
}

export function release(p) {
    wasm.cb5js_free(p);
}

// What the last call left: {status, read, written, badLength, position,
// substituted, firstSubstituted, held, changed}.
function result(status) {
    return {
        status,
        read: info[0],
        written: info[1],
        badLength: info[2],
        position: info[3],
        substituted: info[4],
        firstSubstituted: info[5],
        held: info[6],
        changed: info[7],
        start: info[8],
    };
}

// The status of the last decode call; its figures are info[READ], ...
export let status = OK;
export const READ = 0;
export const BAD_LENGTH = 2;
export const POSITION = 3;
export const SUBSTITUTED = 4;
export const FIRST_SUBSTITUTED = 5;
export const HELD = 6;

// The string of src (a Uint8Array) after what decoder p holds; last ends
// the stream. With status INVALID, what came before the unit with no
// character. No object is made, as a web client makes a call for each line.
export function decode(p, src, last) {
    let text = '';
    let at = 0;
    for (;;) {
        const n = Math.min(src.length - at, slice);
        bytes.set(n === src.length ? src : src.subarray(at, at + n), inputAt);
        status = wasm.cb5js_decode(p, n, room, last && at + n === src.length ? 1 : 0);
        const written = info[1];
        if (written > 0) {
            const s = string(written);
            text = text.length === 0 ? s : text + s;
        }
        at += n;
        if (status !== OK || at === src.length) {
            return text;
        }
    }
}

// The Uint8Arrays of small outputs are views on a shared ArrayBuffer, as
// Node's Buffer.from gives them: a new ArrayBuffer costs 230 ns in Node 20,
// more than a whole encode of 100 bytes, a view on one 60 ns.
const POOL = 64 << 10;
const SMALL = 4 << 10;
let pool = new ArrayBuffer(POOL);
let pooled = 0;

// A copy of the n bytes at the module's output.
function copy(n) {
    if (n > SMALL) {
        return bytes.slice(outputAt, outputAt + n);
    }
    if (pooled + n > POOL) {
        pool = new ArrayBuffer(POOL);
        pooled = 0;
    }
    const out = new Uint8Array(pool, pooled, n);
    out.set(bytes.subarray(outputAt, outputAt + n));
    pooled += (n + 7) & ~7;
    return out;
}

// Encodes the string s after what encoder p holds (a trailing high
// surrogate, a character that may begin a pair); last ends the stream. Output
// goes to dest (a Uint8Array) when given, as far as it has room, or else to a
// new Uint8Array. Returns {out, read (UTF-16 units of s whose bytes are
// written), written, ...the figures of the last call}: position,
// firstSubstituted are UTF-16 offsets in the stream.
export function encode(p, s, last, dest) {
    const parts = [];
    let total = 0;
    let at = 0; // UTF-16 units of s given to the module
    let r = null;
    let read = 0;
    for (;;) {
        const n = Math.min(s.length - at, units);
        put(n === s.length ? s : s.substring(at, at + n));
        const end = at + n === s.length;
        const space = dest === undefined ? 2 * room : Math.min(2 * room, dest.length - total);
        const status = wasm.cb5js_encode(p, n, space, last && end ? 1 : 0);
        r = result(status);
        if (r.written > 0) {
            const out = bytes.subarray(outputAt, outputAt + r.written);
            if (dest !== undefined) {
                dest.set(out, total);
            } else {
                parts.push(copy(r.written));
            }
            total += r.written;
        }
        // BAD_ARGUMENT: dest is full to a byte or none, and the call took
        // nothing (the next unit's code did not fit), where a call with room
        // for some of its units says OUTPUT_FULL.
        if (status === OUTPUT_FULL || status === BAD_ARGUMENT) {
            // What was encoded: the units of s before the one that did not fit.
            read = Math.max(0, at + r.position - r.start);
            break;
        }
        at += n;
        read = at;
        if (status !== OK || end) {
            break;
        }
    }
    let out;
    if (dest !== undefined) {
        out = dest;
    } else if (parts.length === 1) {
        out = parts[0];
    } else {
        out = new Uint8Array(total);
        let k = 0;
        for (const part of parts) {
            out.set(part, k);
            k += part.length;
        }
    }
    r.out = out;
    r.read = read;
    r.written = total;
    return r;
}
