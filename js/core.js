// core.js: the one layer that calls the WebAssembly module (its C side is
// wasm/glue.c). It loads the module beside this file, copies input into the
// module's input slice, and builds the JS values from the module's output:
// strings from its UTF-8 through TextDecoder('utf-8'), and UTF-8 for the
// encoder through TextEncoder.encodeInto. Input larger than a slice goes in
// slices, so the module's memory never grows with the input.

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
// The most input bytes one call takes, and the room for its output.
export const slice = wasm.cb5js_slice();
const room = wasm.cb5js_room();

// Views of the module's memory, made again when it grows: only a new
// decoder or encoder can grow it (the heap, up to the memory's maximum).
let bytes = new Uint8Array(memory.buffer);
export let info = new Float64Array(memory.buffer, infoAt, 9);
function views() {
    if (bytes.buffer !== memory.buffer) {
        bytes = new Uint8Array(memory.buffer);
        info = new Float64Array(memory.buffer, infoAt, 9);
    }
}

export const OK = 0;
export const INVALID = 1;
export const OUTPUT_FULL = 2;

const utf8 = new TextDecoder('utf-8');
const toUtf8 = new TextEncoder();

// The module's memory in bytes (for the tests of its bound).
export function memoryBytes() {
    return memory.buffer.byteLength;
}

// A decoder (table 0..2, errors 0..2 as cb5_table and cb5_errors) in the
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
            const s = utf8.decode(bytes.subarray(outputAt, outputAt + written));
            text = text.length === 0 ? s : text + s;
        }
        at += n;
        if (status !== OK || at === src.length) {
            return text;
        }
    }
}

// The UTF-16 units of the UTF-8 bytes input[0, n) of the module.
function units(n) {
    let count = 0;
    for (let i = inputAt; i < inputAt + n; ++i) {
        const b = bytes[i];
        count += (b & 0xC0) !== 0x80 ? (b >= 0xF0 ? 2 : 1) : 0;
    }
    return count;
}

// Encodes the string s after what encoder p holds (the caller holds a
// trailing high surrogate itself); last ends the stream. Output goes to dest
// (a Uint8Array) when given, as far as it has room, or else to a new
// Uint8Array. Byte offsets of the stream that fall in this call (the first
// substitute, the unit with no code) are also given as UTF-16 offsets of s:
// firstSubstitutedUnit and badUnit (-1 when not in this call). Returns {out,
// read (UTF-16 units of s encoded), written, ...the figures of the last call}.
export function encode(p, s, last, dest) {
    const parts = [];
    let total = 0;
    let at = 0; // UTF-16 units of s given to the module
    let r = null;
    let firstSubstitutedUnit = -1;
    let badUnit = -1;
    let read = 0;
    for (;;) {
        const input = bytes.subarray(inputAt, inputAt + slice);
        const e = toUtf8.encodeInto(at === 0 ? s : s.substring(at), input);
        const end = at + e.read === s.length;
        const space = dest === undefined ? room : Math.min(room, dest.length - total);
        const status = wasm.cb5js_encode(p, e.written, space, last && end ? 1 : 0);
        r = result(status);
        const start = r.start;
        const converted = r.position - start;
        if (r.substituted > 0 && firstSubstitutedUnit < 0 && r.firstSubstituted >= start) {
            firstSubstitutedUnit = at + units(r.firstSubstituted - start);
        }
        if (status === INVALID) {
            badUnit = at + units(Math.max(0, r.position - start));
        }
        if (r.written > 0) {
            const out = bytes.subarray(outputAt, outputAt + r.written);
            if (dest !== undefined) {
                dest.set(out, total);
            } else {
                parts.push(out.slice());
            }
            total += r.written;
        }
        if (status === OUTPUT_FULL) {
            read = at + units(Math.max(0, converted));
            break;
        }
        at += e.read;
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
    r.firstSubstitutedUnit = firstSubstitutedUnit;
    r.badUnit = badUnit;
    return r;
}
