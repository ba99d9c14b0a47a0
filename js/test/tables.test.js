// Every code of every table, both ways, against the native programs of the
// CMake build (CONVERTBIG5_BUILD, default build/ of the project).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { Big5Detector, decode, detect, encode } from '../index.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = process.env.CONVERTBIG5_BUILD || path.join(root, 'build');
const programs = { big5: 'convertBig5', uao: 'convertBig5UAO', hkscs: 'convertBig5HKSCS' };

function run(table, args, input) {
    const program = path.join(build, programs[table]);
    if (!existsSync(program)) {
        throw new Error(`${program} is missing: build the programs with CMake first`);
    }
    const r = spawnSync(program, args, { input, maxBuffer: 1 << 28 });
    return new Uint8Array(r.stdout.buffer, r.stdout.byteOffset, r.stdout.length);
}

// The first line where a and b differ, for the message.
function firstDifference(a, b, what) {
    const x = a.split('\n');
    const y = b.split('\n');
    for (let i = 0; i < Math.max(x.length, y.length); ++i) {
        if (x[i] !== y[i]) {
            return `${what} ${i}: ${JSON.stringify(x[i])} against ${JSON.stringify(y[i])}`;
        }
    }
    return 'no line differs';
}

// Every pair lead 81..FE, trail 40..FF, and each byte 80..FF alone, a line
// each: the errors value "space" writes what the programs write.
const pairs = [];
for (let lead = 0x80; lead <= 0xff; ++lead) {
    pairs.push(lead, 0x0a);
    for (let trail = 0x40; lead >= 0x81 && lead <= 0xfe && trail <= 0xff; ++trail) {
        pairs.push(lead, trail, 0x0a);
    }
}
const pairBytes = Uint8Array.from(pairs);

// Every code point from U+0080 but the surrogates, and the pairs of
// characters that HKSCS gives one code, a line each.
let text = '';
for (let c = 0x80; c <= 0x10ffff; ++c) {
    if (c < 0xd800 || c > 0xdfff) {
        text += String.fromCodePoint(c) + '\n';
    }
}
text += '\u00ca\u0304\n\u00ca\u030c\n\u00ea\u0304\n\u00ea\u030c\n';

for (const table of Object.keys(programs)) {
    test(`${table}: every pair decodes as ${programs[table]} writes it`, () => {
        const want = new TextDecoder().decode(run(table, [], pairBytes));
        const got = decode(pairBytes, table, { errors: 'space' });
        assert.ok(got === want, firstDifference(got, want, 'line'));
    });

    test(`${table}: every code point encodes as ${programs[table]} -r writes it`, () => {
        const want = run(table, ['-r'], new TextEncoder().encode(text));
        const got = encode(text, table);
        if (Buffer.compare(got, want) !== 0) {
            const latin1 = new TextDecoder('latin1');
            assert.fail(firstDifference(latin1.decode(got), latin1.decode(want), 'line'));
        }
    });
}

// Texts of each answer: plain Big5, UAO's simplified Chinese and kana, HKSCS's
// characters among common ones, UTF-8, bytes that are no text.
const detectTexts = [
    readFileSync(new URL('../../examples/sample.big5', import.meta.url)),
    encode('这是简体中文的文字，ひらがなとカタカナ。', 'uao'),
    encode('我們今天在香港的街上買東西，𧉧嘅啲咗冇嚟，大家都說這是很好的中文字。', 'hkscs'),
    new TextEncoder().encode('中文'),
    Uint8Array.from({ length: 300 }, (_, i) => (i * 7919) & 255),
    new Uint8Array(0),
];

test('detect: the answer and evidence of every program\'s --detect, whole and fed a byte at a time', () => {
    const programsSeen = new Set();
    for (const data of detectTexts) {
        const got = detect(data);
        programsSeen.add(got.program);
        for (const table of Object.keys(programs)) {
            const line = new TextDecoder().decode(run(table, ['--detect'], data)).trimEnd();
            assert.equal(`${got.program} (${got.evidence})`, line, `${table} --detect`);
        }
        const d = new Big5Detector();
        for (let i = 0; i < data.length; ++i) {
            d.feed(data.subarray(i, i + 1));
        }
        assert.deepEqual(d.result(), got);
        d.dispose();
        if (got.codec === 'big5' || got.codec === 'uao' || got.codec === 'hkscs') {
            assert.equal(encode(decode(data, got.codec), got.codec).length, data.length);
        }
    }
    assert.equal(programsSeen.size, 5, [...programsSeen].join(', '));
});
