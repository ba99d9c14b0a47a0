// convertbig5: Big5 text (plain Big5, Big5-UAO, Big5-HKSCS) to and from
// JavaScript strings, with the converter of the convertBig5 programs built as
// WebAssembly. The API follows TextDecoder and TextEncoder; core.js does the
// calls into the module.
import * as core from './core.js';

// The tables by their short names, as the module lists them: a name that is
// no table finds nothing, not even one of an Object's own ('constructor').
const tables = new Map(core.tables.map((name, t) => [name, t]));
const tableList = `${core.tables.slice(0, -1).join(', ')} or ${core.tables.at(-1)}`;
const SPACE = 0;
const REPLACE = 1;
const STRICT = 2;

function tableOf(table) {
    const t = tables.get(String(table).toLowerCase());
    if (t === undefined) {
        throw new RangeError(`convertBig5: unknown table "${table}" (${tableList})`);
    }
    return t;
}

function decodeErrorsOf(options) {
    if (options.fatal) {
        return STRICT;
    }
    const errors = options.errors === undefined ? 'replacement' : options.errors;
    if (errors === 'replacement') {
        return REPLACE;
    }
    if (errors === 'space') {
        return SPACE;
    }
    throw new RangeError(`convertBig5: unknown errors "${errors}" (replacement or space)`);
}

function bytesOf(input) {
    if (input === undefined) {
        return new Uint8Array(0);
    }
    if (input instanceof Uint8Array) {
        return input;
    }
    if (ArrayBuffer.isView(input)) {
        return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
    }
    if (input instanceof ArrayBuffer ||
        (typeof SharedArrayBuffer === 'function' && input instanceof SharedArrayBuffer)) {
        return new Uint8Array(input);
    }
    throw new TypeError('convertBig5: input must be an ArrayBuffer or an ArrayBufferView');
}

// An ASCII chunk gives itself, when the decoder holds nothing: it goes
// without entering the module (a web client's lines are mostly such).
const ascii = new TextDecoder('utf-8');
function isAscii(b) {
    for (let i = 0; i < b.length; ++i) {
        if (b[i] >= 0x80) {
            return false;
        }
    }
    return true;
}

// The module's decoders and encoders, freed if their object is collected
// without dispose().
const registry =
    typeof FinalizationRegistry === 'function' ? new FinalizationRegistry(core.release) : null;

function disposed(what) {
    return new TypeError(`convertBig5: the ${what} was disposed`);
}

export class Big5Decoder {
    #state;
    #table;
    #errors;
    #ended = false; // the last call ended the stream: the next starts a new one
    #held = 0;
    #skipped = 0; // stream bytes that did not enter the module (ASCII chunks)
    #substituted = 0;
    #firstSubstituted = 0;

    constructor(table = 'big5', options = {}) {
        this.#table = String(table).toLowerCase();
        this.#errors = decodeErrorsOf(options);
        this.#state = core.newDecoder(tableOf(table), this.#errors);
        if (registry) {
            registry.register(this, this.#state, this);
        }
    }

    get table() {
        return this.#table;
    }
    get fatal() {
        return this.#errors === STRICT;
    }
    get errors() {
        return this.#errors === STRICT ? 'fatal' : this.#errors === SPACE ? 'space' : 'replacement';
    }
    // Units with no character written as a substitute in this stream, and the
    // byte offset of the first (0 while there is none).
    get substituted() {
        return this.#substituted;
    }
    get firstSubstituted() {
        return this.#firstSubstituted;
    }

    #restart() {
        core.resetDecoder(this.#state);
        this.#ended = false;
        this.#held = 0;
        this.#skipped = 0;
        this.#substituted = 0;
        this.#firstSubstituted = 0;
    }

    // The string of input after what the decoder holds; with {stream: true}
    // a lead byte at the end (and colour sequences after it) waits for the
    // next call. Fatal: a TypeError whose position is the byte offset in the
    // stream of the unit with no character, and the stream starts over.
    decode(input, options = {}) {
        if (this.#state === 0) {
            throw disposed('decoder');
        }
        if (this.#ended) {
            this.#restart();
        }
        const src = bytesOf(input);
        const last = !options.stream;
        this.#ended = last;
        if (this.#held === 0 && isAscii(src)) {
            this.#skipped += src.length;
            return src.length === 0 ? '' : ascii.decode(src);
        }
        const text = core.decode(this.#state, src, last);
        this.#held = core.info[core.HELD];
        const substituted = core.info[core.SUBSTITUTED];
        if (substituted !== this.#substituted) {
            if (this.#substituted === 0) {
                this.#firstSubstituted = core.info[core.FIRST_SUBSTITUTED] + this.#skipped;
            }
            this.#substituted = substituted;
        }
        if (core.status === core.INVALID) {
            const position = core.info[core.POSITION] + this.#skipped;
            const length = core.info[core.BAD_LENGTH];
            this.#restart();
            const e = new TypeError(`convertBig5: no character for the ${length === 1 ? 'byte' : 'bytes'} at offset ${position}`);
            e.position = position;
            e.badLength = length;
            throw e;
        }
        return text;
    }

    // Frees the decoder's state in the module; the decoder takes no more calls.
    dispose() {
        if (this.#state !== 0) {
            if (registry) {
                registry.unregister(this);
            }
            core.release(this.#state);
            this.#state = 0;
        }
    }
}

export class Big5Encoder {
    #state;
    #table;
    #fatal;
    #ended = false;
    #substituted = 0;
    #firstSubstituted = 0;
    #changed = 0;

    constructor(table = 'big5', options = {}) {
        this.#table = String(table).toLowerCase();
        this.#fatal = Boolean(options.fatal);
        this.#state = core.newEncoder(tableOf(table), this.#fatal ? STRICT : REPLACE);
        if (registry) {
            registry.register(this, this.#state, this);
        }
    }

    get table() {
        return this.#table;
    }
    get fatal() {
        return this.#fatal;
    }
    // Units with no code written as '?' in this stream (characters the table
    // has no code for, lone surrogates), the UTF-16 offset of the first of
    // them in the stream (0 while there is none), and the characters written
    // as a code that the table reads back as another character.
    get substituted() {
        return this.#substituted;
    }
    get firstSubstituted() {
        return this.#firstSubstituted;
    }
    get changed() {
        return this.#changed;
    }

    #restart() {
        core.resetEncoder(this.#state);
        this.#ended = false;
        this.#substituted = 0;
        this.#firstSubstituted = 0;
        this.#changed = 0;
    }

    // The module holds a trailing high surrogate (and a character that may
    // begin a pair) for the next call, and counts offsets in UTF-16 units of
    // the stream, as this object reports them.
    #run(s, last, dest) {
        if (this.#state === 0) {
            throw disposed('encoder');
        }
        if (this.#ended) {
            this.#restart();
        }
        this.#ended = last;
        const r = core.encode(this.#state, String(s), last, dest);
        this.#substituted = r.substituted;
        this.#firstSubstituted = r.firstSubstituted;
        this.#changed = r.changed;
        if (r.status === core.INVALID) {
            const position = r.position;
            this.#restart();
            const e = new TypeError(`convertBig5: no code in ${this.#table} for the character at offset ${position}`);
            e.position = position;
            throw e;
        }
        return r;
    }

    // The bytes of string after what the encoder holds; with {stream: true} a
    // trailing high surrogate (and a character that may begin a pair) waits
    // for the next call. Fatal: a TypeError whose position is the UTF-16
    // offset in the stream of the character with no code, and the stream
    // starts over.
    encode(string = '', options = {}) {
        return this.#run(string, !options.stream).out;
    }

    // Encodes string as a whole text (a stream of its own) into dest, as far
    // as dest has room, stopping only between characters: {read (UTF-16 units
    // of string), written (bytes)}, as TextEncoder.encodeInto.
    encodeInto(string, dest) {
        if (!(dest instanceof Uint8Array)) {
            throw new TypeError('convertBig5: dest must be a Uint8Array');
        }
        this.#ended = true;
        const r = this.#run(string, true, dest);
        return { read: r.read, written: r.written };
    }

    // Frees the encoder's state in the module; the encoder takes no more calls.
    dispose() {
        if (this.#state !== 0) {
            if (registry) {
                registry.unregister(this);
            }
            core.release(this.#state);
            this.#state = 0;
        }
    }
}

// One decoder and encoder for each table and errors value, for the one-shot
// calls (JavaScript runs one call at a time).
const shared = new Map();
function sharedOf(Kind, table, options, key) {
    let c = shared.get(key);
    if (c === undefined) {
        c = new Kind(table, options);
        shared.set(key, c);
    }
    return c;
}

// The string of the whole Big5 text bytes, as new Big5Decoder(table,
// options).decode(bytes) gives it.
export function decode(bytes, table = 'big5', options = {}) {
    const errors = decodeErrorsOf(options);
    return sharedOf(Big5Decoder, table, options, `d${tableOf(table)}${errors}`).decode(bytes);
}

// The bytes of the whole text string, as new Big5Encoder(table,
// options).encode(string) gives them.
export function encode(string, table = 'big5', options = {}) {
    const fatal = Boolean(options.fatal);
    return sharedOf(Big5Encoder, table, { fatal }, `e${tableOf(table)}${fatal}`).encode(string);
}

// The table of this package (or 'utf-8', for TextDecoder) that decodes a
// text of the detector's answer (cb5_answer: answer t below the count of the
// tables is table t), program being the answer's name as --detect prints it;
// null for 'unknown'.
function codecOf(answer, program) {
    if (answer < core.tables.length) {
        return core.tables[answer];
    }
    return program === 'utf-8' ? 'utf-8' : null;
}

// A streaming detector: feed() the pieces of a text (cut anywhere), result()
// the answer for all of them so far, as detect() gives it.
export class Big5Detector {
    #state;

    constructor() {
        this.#state = core.newDetector();
        if (registry) {
            registry.register(this, this.#state, this);
        }
    }

    // Counts input (an ArrayBuffer or any view) after what came before.
    feed(input) {
        if (this.#state === 0) {
            throw disposed('detector');
        }
        core.feed(this.#state, bytesOf(input));
    }

    // {program, codec, evidence} for what was fed so far, taken as a whole
    // text; the detector may go on.
    result() {
        if (this.#state === 0) {
            throw disposed('detector');
        }
        // The line is the program, then the evidence in parentheses.
        const { answer, line } = core.detection(this.#state);
        const program = line.slice(0, line.indexOf(' ('));
        return { program, codec: codecOf(answer, program), evidence: line.slice(program.length + 2, -1) };
    }

    // Frees the detector's state in the module; it takes no more calls.
    dispose() {
        if (this.#state !== 0) {
            if (registry) {
                registry.unregister(this);
            }
            core.release(this.#state);
            this.#state = 0;
        }
    }
}

// Which Big5 the whole text bytes is, as the programs' --detect answers:
// {program: 'convertBig5', 'convertBig5UAO', 'convertBig5HKSCS', 'utf-8' or
// 'unknown'; codec: the table that decodes it ('big5', 'uao', 'hkscs'),
// 'utf-8', or null for 'unknown'; evidence: the reasons in words, as --detect
// prints them in parentheses}.
export function detect(bytes) {
    const d = new Big5Detector();
    try {
        d.feed(bytes);
        return d.result();
    } finally {
        d.dispose();
    }
}

// A TransformStream that gives each chunk to step(chunk, { stream: true }) and
// at the end step() once, then disposes of converter; empty results are not
// passed on.
function transformOf(converter, step) {
    const pass = (out, controller) => {
        if (out.length > 0) {
            controller.enqueue(out);
        }
    };
    return new TransformStream({
        transform(chunk, controller) {
            pass(step(chunk, { stream: true }), controller);
        },
        flush(controller) {
            const out = step();
            converter.dispose();
            pass(out, controller);
        },
    });
}

// Streams as TextDecoderStream and TextEncoderStream: bytes in, strings out,
// and strings in, bytes out.
export class Big5DecoderStream {
    constructor(table = 'big5', options = {}) {
        const decoder = new Big5Decoder(table, options);
        const stream = transformOf(decoder, (chunk, o) => decoder.decode(chunk, o));
        this.decoder = decoder;
        this.readable = stream.readable;
        this.writable = stream.writable;
    }
}

export class Big5EncoderStream {
    constructor(table = 'big5', options = {}) {
        const encoder = new Big5Encoder(table, options);
        const stream = transformOf(encoder, (chunk, o) => encoder.encode(chunk, o));
        this.encoder = encoder;
        this.readable = stream.readable;
        this.writable = stream.writable;
    }
}
