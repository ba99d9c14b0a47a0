// The API: streaming cut at every place, the errors values, the encoder's
// loss, the bound on the module's memory, dispose and the streams.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import v8 from 'node:v8';
import { runInNewContext } from 'node:vm';
import {
    Big5Decoder, Big5Encoder, Big5DecoderStream, Big5EncoderStream, decode, encode,
} from '../index.js';
import { memoryBytes, slice } from '../core.js';

const bytes = (...parts) => Uint8Array.from(parts.flatMap(
    (p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));

// A BBS line of UAO: the sample, a two-colour character (中 with its right
// half in red), a byte 80, a lead byte before ASCII, a pair with no
// character, and a lead byte at the end.
const sample = bytes([...readFileSync(new URL('../../examples/sample.big5', import.meta.url))],
    [0xa4], '\x1b[1;31m', [0xa4], '\x1b[m', [0x80], 'x', [0xa4], 'A', [0xff, 0xa1], 'end', [0xa4]);

test('two-colour character: the character, then its colour sequences', () => {
    assert.equal(decode(bytes([0xa4], '\x1b[1;31m', [0xa4], '\x1b[m'), 'uao'), '中\x1b[1;31m\x1b[m');
});

test('decoder: a stream cut at every byte gives the whole text', () => {
    for (const errors of ['replacement', 'space']) {
        const whole = decode(sample, 'uao', { errors });
        const d = new Big5Decoder('uao', { errors });
        for (let i = 0; i <= sample.length; ++i) {
            const got = d.decode(sample.subarray(0, i), { stream: true }) + d.decode(sample.subarray(i));
            assert.equal(got, whole, `${errors}, cut at ${i}`);
        }
        let bytewise = '';
        for (let i = 0; i < sample.length; ++i) {
            bytewise += d.decode(sample.subarray(i, i + 1), { stream: true });
        }
        assert.equal(bytewise + d.decode(), whole, `${errors}, a byte a call`);
        d.dispose();
    }
});

test('decoder: units with no character in each errors value', () => {
    // input, replacement, space, fatal: [position, badLength]
    const cases = [
        [bytes('A', [0x80], 'B'), 'A\ufffdB', 'A B', [1, 1]],
        [bytes([0xa4], '\n'), '\ufffd\n', ' \n', [0, 1]],
        [bytes('A', [0xff, 0xa1], 'B'), 'A\ufffdB', 'A B', [1, 2]],
        [bytes('AB', [0xa4]), 'AB\ufffd', 'AB ', [2, 1]],
        [bytes([0xa4, 0x40, 0xa4, 0x1b], '[m'), '\u4e00\ufffd\x1b[m', '\u4e00 \x1b[m', [2, 1]],
    ];
    for (const [input, replacement, space, [position, badLength]] of cases) {
        assert.equal(decode(input), replacement);
        assert.equal(decode(input, 'big5', { errors: 'space' }), space);
        assert.throws(() => decode(input, 'big5', { fatal: true }),
            (e) => e instanceof TypeError && e.position === position && e.badLength === badLength);
        const d = new Big5Decoder();
        d.decode(input);
        assert.equal(d.substituted, 1);
        assert.equal(d.firstSubstituted, position);
    }
});

test('decoder: offsets count the ASCII chunks that skip the module, and a new stream starts at 0', () => {
    const d = new Big5Decoder('big5', { fatal: true });
    assert.equal(d.decode(bytes('abc'), { stream: true }), 'abc');
    assert.equal(d.decode(bytes([0xa4, 0x40]), { stream: true }), '一');
    assert.equal(d.decode(bytes('de'), { stream: true }), 'de');
    assert.throws(() => d.decode(bytes('f', [0x80])), (e) => e.position === 8);
    // After the error the stream starts over, and so it does after a whole text.
    assert.throws(() => d.decode(bytes([0x80])), (e) => e.position === 0);
    const r = new Big5Decoder();
    r.decode(bytes('abc'), { stream: true });
    r.decode(bytes([0x80]));
    assert.deepEqual([r.substituted, r.firstSubstituted], [1, 3]);
    r.decode(bytes('x'));
    r.decode(bytes([0x80]));
    assert.deepEqual([r.substituted, r.firstSubstituted], [1, 0]);
    // A stream call that ends in a lead byte holds it; ASCII after it enters the module.
    assert.equal(r.decode(bytes([0xa4]), { stream: true }), '');
    assert.equal(r.decode(bytes('@')), '一');
});

const text = 'Big5 中文€ \u00ca\u0304\u00ca \ud83d\ude00 \ud800 a\u2020b 𠀀 end';

test('encoder: a stream cut at every UTF-16 unit gives the whole text', () => {
    for (const table of ['big5', 'uao', 'hkscs']) {
        const whole = encode(text, table);
        const e = new Big5Encoder(table);
        for (let i = 0; i <= text.length; ++i) {
            const a = e.encode(text.slice(0, i), { stream: true });
            const b = e.encode(text.slice(i));
            assert.deepEqual(Buffer.concat([a, b]), Buffer.from(whole), `${table}, cut at ${i}`);
        }
    }
});

test('encoder: loss counted with its first offset, fatal throws at the character', () => {
    const e = new Big5Encoder('big5');
    assert.deepEqual([...e.encode('中文', { stream: true })], [0xa4, 0xa4, 0xa4, 0xe5]);
    assert.deepEqual([...e.encode('x\ud83d', { stream: true })], [0x78]);
    assert.deepEqual([...e.encode('\ude00\ud800')], [0x3f, 0x3f]);  // the held half joins its pair
    assert.deepEqual([e.substituted, e.firstSubstituted, e.changed], [2, 3, 0]);
    const u = new Big5Encoder('uao');
    assert.deepEqual([...u.encode('\u2020')], [0xa1, 0xcf]);
    assert.deepEqual([u.substituted, u.changed], [0, 1]);
    const f = new Big5Encoder('big5', { fatal: true });
    f.encode('中文', { stream: true });
    assert.throws(() => f.encode('ab\ud83d\ude00'), (x) => x instanceof TypeError && x.position === 4);
    assert.throws(() => encode('a\u2020', 'uao', { fatal: true }), (x) => x.position === 1);
    assert.deepEqual([...encode('\ufeffa\ufeff')], [0x61, 0x3f]);  // dropped at the start only
});

test('encoder: small results, views on a shared buffer, keep their bytes through later calls', () => {
    // Sizes 0..5000 bytes, past a pool of 64 KiB many times over.
    const strings = Array.from({ length: 400 }, (_, i) => '中'.repeat((i * 37) % 2500) + String(i));
    const results = strings.map((t) => encode(t));
    strings.forEach((t, i) => {
        const want = Buffer.concat([Buffer.alloc(2 * (t.length - String(i).length), 0xa4), Buffer.from(String(i))]);
        assert.ok(Buffer.compare(results[i], want) === 0, `string ${i}`);
    });
});

test('encodeInto: stops between characters where dest is full', () => {
    const e = new Big5Encoder('hkscs');
    // string, room, read, written
    const cases = [
        ['ab中文', 5, 3, 4],
        ['ab中文', 3, 2, 2],
        ['ab中文', 6, 4, 6],
        ['\u00ca\u0304x', 2, 2, 2],
        ['a\ud83d\ude00', 1, 1, 1],
        ['', 0, 0, 0],
        ['a', 0, 0, 0],  // used to read 1: a call with no room is refused, not full
        ['中', 1, 0, 0],
    ];
    for (const [s, room, read, written] of cases) {
        const dest = new Uint8Array(room);
        assert.deepEqual(e.encodeInto(s, dest), { read, written }, `${s} into ${room}`);
        assert.deepEqual(dest.subarray(0, written), encode(s.slice(0, read), 'hkscs'));
    }
});

test('large input goes in slices: the memory does not grow, units at the cuts convert', () => {
    const before = memoryBytes();
    // A pair, a two-colour character and a character of four UTF-8 bytes
    // across each cut of the input slice.
    for (const shift of [1, 2, 3]) {
        const big = new Uint8Array(3 * slice + 17).fill(0x61);
        big.set(bytes([0xa4, 0x1b], '[m', [0xa4]), slice - shift);
        big.set(bytes([0x87, 0x40]), 2 * slice - shift + 1);
        const s = decode(big, 'hkscs');
        const want = 'a'.repeat(slice - shift) + '中\x1b[m' + 'a'.repeat(slice - 4) + '\u43f0' +
            'a'.repeat(big.length - (2 * slice - shift + 3));
        assert.ok(s === want, `shift ${shift}: not the text`);
        // The two-colour character goes back as the character and its sequences.
        big.set(bytes([0xa4, 0xa4, 0x1b], '[m'), slice - shift);
        assert.ok(Buffer.compare(encode(s, 'hkscs'), big) === 0, `shift ${shift}: not the bytes`);
    }
    const huge = new Uint8Array(48 << 20);
    for (let i = 0; i < huge.length; i += 2) {
        huge[i] = 0xa4;
        huge[i + 1] = 0x40;
    }
    const s = decode(huge);
    assert.equal(s.length, 24 << 20);
    assert.equal(encode(s).length, huge.length);
    assert.equal(memoryBytes(), before);
    for (let i = 0; i < 100000; ++i) {
        new Big5Decoder().dispose();
        new Big5Encoder().dispose();
    }
    assert.equal(memoryBytes(), before);
});

test('encoder: characters across the cuts of its slice of UTF-16 units', () => {
    // The encoder takes half a slice of units a call: a pair of characters
    // with one code, a surrogate pair and one with no code at each cut.
    const half = slice / 2;
    for (const shift of [1, 2, 3, 4]) {
        const s = 'a'.repeat(half - shift) + '\u00ca\u0304\ud85c\ude67\ud83d\ude00' + 'a'.repeat(half);
        const want = bytes('a'.repeat(half - shift), [0x88, 0x62, 0x87, 0x45], '?', 'a'.repeat(half));
        const e = new Big5Encoder('hkscs');
        assert.ok(Buffer.compare(e.encode(s), want) === 0, `shift ${shift}: not the bytes`);
        assert.deepEqual([e.substituted, e.firstSubstituted], [1, half - shift + 4]);
        assert.throws(() => encode(s, 'hkscs', { fatal: true }), (x) => x.position === half - shift + 4);
        const dest = new Uint8Array(half - shift + 3);
        assert.deepEqual(e.encodeInto(s, dest), { read: half - shift + 2, written: half - shift + 2 });
    }
});

test('dispose: a disposed decoder or encoder refuses calls', () => {
    const d = new Big5Decoder();
    d.dispose();
    d.dispose();
    assert.throws(() => d.decode(bytes([0xa4, 0x40])), TypeError);
    const e = new Big5Encoder();
    e.dispose();
    assert.throws(() => e.encode('a'), TypeError);
    assert.throws(() => new Big5Decoder('gbk'), RangeError);
    assert.throws(() => new Big5Decoder('big5', { errors: 'ignore' }), RangeError);
});

test('tables: the names the module lists, and no other', () => {
    for (const table of ['big5', 'UAO', 'hkscs']) {
        assert.equal(new Big5Encoder(table).table, table.toLowerCase());
    }
    // Names an Object has of its own are no tables.
    for (const table of ['constructor', '__proto__', 'hasOwnProperty']) {
        assert.throws(() => new Big5Decoder(table), RangeError);
        assert.throws(() => encode('a', table), RangeError);
    }
});

test('streams: chunks in, the whole text out', async () => {
    const chunks = [];
    for (let i = 0; i < sample.length; i += 7) {
        chunks.push(sample.slice(i, i + 7));
    }
    let s = '';
    const decoded = new Blob(chunks).stream().pipeThrough(new Big5DecoderStream('uao'));
    for await (const part of decoded) {
        s += part;
    }
    assert.equal(s, decode(sample, 'uao'));
    const parts = [];
    const source = ReadableStream.from([...text]);
    for await (const part of source.pipeThrough(new Big5EncoderStream('hkscs'))) {
        parts.push(part);
    }
    assert.deepEqual(Buffer.concat(parts), Buffer.from(encode(text, 'hkscs')));
});

test('a decoder or encoder collected without dispose is freed', async () => {
    v8.setFlagsFromString('--expose-gc');
    const gc = runInNewContext('gc');
    // Past what the heap holds (16 MiB in all) if none were freed.
    for (let round = 0; round < 40; ++round) {
        for (let i = 0; i < 10000; ++i) {
            new Big5Decoder();
            new Big5Encoder();
        }
        gc();
        await new Promise((resolve) => setTimeout(resolve, 0));
    }
    assert.ok(memoryBytes() <= 16 << 20);
});
