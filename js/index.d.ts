// Types of convertbig5 (index.js).

/** The short name of a table, as the module lists them: 'big5', 'uao' and 'hkscs' (the tables of the programs convertBig5, convertBig5UAO and convertBig5HKSCS). */
export type Big5Table = string;

export interface Big5DecoderOptions {
    /** Throw a TypeError at the first unit with no character. */
    fatal?: boolean;
    /** What a unit with no character gives: U+FFFD (the default) or a space, as the programs write. */
    errors?: 'replacement' | 'space';
}

export interface Big5EncoderOptions {
    /** Throw a TypeError at the first character with no code, instead of writing '?'. */
    fatal?: boolean;
}

/** The TypeError of a fatal decoder or encoder. */
export interface Big5Error extends TypeError {
    /** Decoder: byte offset in the stream of the unit with no character. Encoder: UTF-16 offset in the stream of the character with no code. */
    position: number;
    /** Decoder only: the unit's length in bytes (1 or 2). */
    badLength?: number;
}

export class Big5Decoder {
    constructor(table?: Big5Table, options?: Big5DecoderOptions);
    readonly table: string;
    readonly fatal: boolean;
    readonly errors: 'replacement' | 'space' | 'fatal';
    /** Units written as a substitute in this stream. */
    readonly substituted: number;
    /** Byte offset in the stream of the first substitute (0 while there is none). */
    readonly firstSubstituted: number;
    /** Decodes input after what the decoder holds; with stream, a lead byte at the end waits for the next call. */
    decode(input?: ArrayBuffer | ArrayBufferView, options?: { stream?: boolean }): string;
    /** Frees the decoder's memory in the module; it takes no more calls. */
    dispose(): void;
}

export class Big5Encoder {
    constructor(table?: Big5Table, options?: Big5EncoderOptions);
    readonly table: string;
    readonly fatal: boolean;
    /** Characters with no code (and lone surrogates) written as '?' in this stream. */
    readonly substituted: number;
    /** UTF-16 offset in the stream of the first of them (0 while there is none). */
    readonly firstSubstituted: number;
    /** Characters written as a code that the table reads back as another character. */
    readonly changed: number;
    /** Encodes string after what the encoder holds; with stream, a trailing high surrogate waits for the next call. A result of up to 4 KiB is a view on a shared ArrayBuffer, as Node's Buffer.from gives: slice() it before transferring its buffer. */
    encode(string?: string, options?: { stream?: boolean }): Uint8Array;
    /** Encodes string as a whole text into dest as far as it has room. */
    encodeInto(string: string, dest: Uint8Array): { read: number; written: number };
    /** Frees the encoder's memory in the module; it takes no more calls. */
    dispose(): void;
}

/** Bytes in, strings out, as TextDecoderStream. */
export class Big5DecoderStream {
    constructor(table?: Big5Table, options?: Big5DecoderOptions);
    readonly decoder: Big5Decoder;
    readonly readable: ReadableStream<string>;
    readonly writable: WritableStream<ArrayBuffer | ArrayBufferView>;
}

/** Strings in, bytes out, as TextEncoderStream. */
export class Big5EncoderStream {
    constructor(table?: Big5Table, options?: Big5EncoderOptions);
    readonly encoder: Big5Encoder;
    readonly readable: ReadableStream<Uint8Array>;
    readonly writable: WritableStream<string>;
}

/** The string of a whole Big5 text. */
export function decode(bytes: ArrayBuffer | ArrayBufferView, table?: Big5Table, options?: Big5DecoderOptions): string;

/** The bytes of a whole text. */
export function encode(string: string, table?: Big5Table, options?: Big5EncoderOptions): Uint8Array;

/** Which Big5 a text is, as the programs' --detect answers. */
export interface Big5Detection {
    /** The program whose output is closest to the text ('convertBig5' also where the three read it alike, ASCII included), 'utf-8', or 'unknown' (not Big5 text). */
    program: string;
    /** The table that decodes it, 'utf-8' (for TextDecoder), or null for 'unknown'. */
    codec: Big5Table | 'utf-8' | null;
    /** The reasons in words, as --detect prints them in parentheses. */
    evidence: string;
}

/** A streaming detector: the pieces of a text in, cut anywhere, in fixed memory. */
export class Big5Detector {
    constructor();
    /** Counts input after what came before. */
    feed(input: ArrayBuffer | ArrayBufferView): void;
    /** The answer for all that was fed, taken as a whole text; the detector may go on. */
    result(): Big5Detection;
    /** Frees the detector's memory in the module; it takes no more calls. */
    dispose(): void;
}

/** Which Big5 the whole text bytes is. */
export function detect(bytes: ArrayBuffer | ArrayBufferView): Big5Detection;
