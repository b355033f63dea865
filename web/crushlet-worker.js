// The worker behind crushlet.js, which sends it one job at a time. It reads its input a piece at a time (a
// File or Blob through slice(), so a file of 1 GB is never whole in memory), feeds the
// library's streaming contexts and collects their output, posting its progress as it goes.
// The library's WebAssembly memory then holds only what the contexts need: the packer's ring
// of input and its trees, or the unpacker's small window, a few tens of MB at most.
//
// Messages in: {op: "pack" | "unpack", input: Blob | Uint8Array, as: "bytes" | "blob"}.
// Messages out: {type: "progress", done, total}, where done counts the input bytes fed;
// then {type: "done", output, statistics, memoryBytes} or {type: "error", code, message}.

const PIECE_BYTES = 1 << 20; // input read and fed per step
const OUTPUT_BYTES = 1 << 20; // room for output per read call
const BLOB_FOLD_BYTES = 32 << 20; // output held as arrays before it is folded into a Blob

const ERROR_MEMORY = -3; // CRUSHLET_ERROR_MEMORY of crushlet.h
const ERROR_INTERNAL = -11; // CRUSHLET_ERROR_INTERNAL

class LibraryError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

// The module is compiled once per worker, and its optimised code kept for the next jobs; each
// job gets a fresh instance, and with it a fresh memory.
let compiled = null;
async function compile() {
  const response = await fetch(new URL("./crushlet.wasm", import.meta.url));
  if (!response.ok) throw new Error(`crushlet.wasm could not be loaded (HTTP ${response.status})`);
  return WebAssembly.compile(await response.arrayBuffer());
}
async function instantiate() {
  compiled ??= compile();
  const module = await compiled.catch((error) => {
    compiled = null;
    throw error;
  });
  const imports = {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      proc_exit(status) {
        throw new WebAssembly.RuntimeError(`the library stopped (status ${status})`);
      },
    },
  };
  const instance = await WebAssembly.instantiate(module, imports);
  instance.exports._initialize();
  return instance.exports;
}

// The C interface, with memory for the arguments it writes back and errors turned into
// LibraryError. Views of memory are taken afresh at each use, as growth replaces the buffer.
class Library {
  constructor(exports) {
    this.c = exports;
    this.words = exports.malloc(16); // a context handle and a byte count
    this.input = exports.malloc(PIECE_BYTES);
    this.output = exports.malloc(OUTPUT_BYTES);
    this.statistics = exports.malloc(32);
    if (!this.words || !this.input || !this.output || !this.statistics) this.check(ERROR_MEMORY);
    // Read now: after a trap the instance cannot be trusted to answer.
    this.internal = new LibraryError(ERROR_INTERNAL, this.text(ERROR_INTERNAL));
  }
  u8() {
    return new Uint8Array(this.c.memory.buffer);
  }
  word(index) {
    return new Uint32Array(this.c.memory.buffer, this.words, 4)[index];
  }
  text(code) {
    const memory = this.u8();
    const start = this.c.crushlet_error_text(code);
    return new TextDecoder().decode(memory.subarray(start, memory.indexOf(0, start)));
  }
  check(code) {
    if (code < 0) throw new LibraryError(code, this.text(code));
  }
  // Calls fn(handle, pointer, size, count pointer) and returns the count it wrote.
  counted(fn, handle, pointer, size) {
    this.check(fn(handle, pointer, size, this.words + 4));
    return this.word(1);
  }
}

// The two contexts behind one shape: create, write, finish, read, destroy.
const CONTEXTS = {
  pack: (c) => ({
    create: (lib, size) => c.crushlet_packer_create(0, size, lib.words),
    write: c.crushlet_packer_write,
    finish: c.crushlet_packer_finish,
    read: c.crushlet_packer_read,
    destroy: c.crushlet_packer_destroy,
  }),
  unpack: (c) => ({
    create: (lib, size) => c.crushlet_unpacker_create(size, lib.words),
    write: c.crushlet_unpacker_write,
    finish: c.crushlet_unpacker_finish,
    read: c.crushlet_unpacker_read,
    destroy: c.crushlet_unpacker_destroy,
  }),
};

// The input's pieces in order; the next piece of a Blob is read while the current one is
// coded.
async function* pieces(input) {
  const total = input instanceof Blob ? input.size : input.byteLength;
  if (!(input instanceof Blob)) {
    for (let at = 0; at < total; at += PIECE_BYTES) yield input.subarray(at, at + PIECE_BYTES);
    return;
  }
  const read = (at) => input.slice(at, at + PIECE_BYTES).arrayBuffer();
  let next = total > 0 ? read(0) : null;
  for (let at = 0; at < total; at += PIECE_BYTES) {
    const piece = new Uint8Array(await next);
    next = at + PIECE_BYTES < total ? read(at + PIECE_BYTES) : null;
    yield piece;
  }
}

// Output pieces, given back as one Uint8Array or as a Blob. A Blob is built as the pieces come,
// so that the browser, not this worker's heap, holds the bulk of a large output. An array whose
// length is known ahead (an unpacked size) is filled in place, without a second copy.
class Output {
  constructor(as) {
    this.as = as;
    this.parts = [];
    this.held = 0;
    this.length = 0;
    this.blob = new Blob([]);
    this.whole = null;
  }
  get wantsLength() {
    return this.as === "bytes" && this.whole === null && this.length === 0;
  }
  reserve(length) {
    this.whole = new Uint8Array(length);
  }
  // Copies `bytes`, a view of the library's memory.
  add(bytes) {
    if (this.whole && this.length + bytes.length <= this.whole.length) {
      this.whole.set(bytes, this.length);
      this.length += bytes.length;
      return;
    }
    if (this.whole) {
      // More than the header promised cannot come; should it, the parts take over.
      this.parts.push(this.whole.subarray(0, this.length));
      this.whole = null;
    }
    this.parts.push(bytes.slice());
    this.held += bytes.length;
    this.length += bytes.length;
    if (this.as === "blob" && this.held >= BLOB_FOLD_BYTES) this.fold();
  }
  fold() {
    this.blob = new Blob([this.blob, ...this.parts]);
    this.parts = [];
    this.held = 0;
  }
  result() {
    if (this.as === "blob") {
      this.fold();
      return this.blob;
    }
    if (this.whole) return this.whole.subarray(0, this.length);
    const whole = new Uint8Array(this.length);
    let at = 0;
    for (const part of this.parts) {
      whole.set(part, at);
      at += part.length;
    }
    return whole;
  }
}

async function run({ op, input, as }, post) {
  const c = await instantiate();
  const lib = new Library(c);
  const context = CONTEXTS[op](c);
  const total = input instanceof Blob ? input.size : input.byteLength;
  const output = new Output(as);
  lib.check(context.create(lib, BigInt(total)));
  const handle = lib.word(0);
  // Reads until the context gives less than the room offered: before finish, that means it
  // needs more input; after it, the end. Returns the number of bytes read.
  const drain = () => {
    for (let made = 0; ;) {
      const written = lib.counted(context.read, handle, lib.output, OUTPUT_BYTES);
      if (written > 0) output.add(lib.u8().subarray(lib.output, lib.output + written));
      made += written;
      if (written < OUTPUT_BYTES) return made;
    }
  };
  // Once the unpacker has the header, and has not refused its size, the output's length.
  const reserveUnpacked = () => {
    if (c.crushlet_unpacker_unpacked_size(handle, lib.words + 8) === 0) {
      output.reserve(lib.word(2) + lib.word(3) * 2 ** 32);
    }
  };
  let done = 0;
  try {
    for await (const piece of pieces(input)) {
      lib.u8().set(piece, lib.input);
      for (let fed = 0; fed < piece.length;) {
        const accepted = lib.counted(context.write, handle, lib.input + fed, piece.length - fed);
        fed += accepted;
        if (op === "unpack" && output.wantsLength) reserveUnpacked();
        // A context that takes nothing has a full input area, which reading empties.
        if (drain() === 0 && accepted === 0) lib.check(ERROR_INTERNAL);
      }
      done += piece.length;
      post({ type: "progress", done, total });
    }
    lib.check(context.finish(handle));
    drain();
    let statistics = null;
    if (op === "pack") {
      lib.check(c.crushlet_packer_statistics(handle, lib.statistics));
      const s = new Uint32Array(c.memory.buffer, lib.statistics, 8);
      statistics = {
        unpackedFileSize: s[2],
        packedDataSize: s[3],
        compressionRatio: s[4],
        totalItems: s[5],
        directBytes: s[6],
        dictionaryEntries: s[7],
      };
    }
    context.destroy(handle);
    return { output: output.result(), statistics, memoryBytes: c.memory.buffer.byteLength };
  } catch (error) {
    // A trap inside the library (its memory exhausted, or a fault) leaves the instance
    // unusable: it is dropped, and the next job makes a new one.
    if (error instanceof WebAssembly.RuntimeError) throw lib.internal;
    context.destroy(handle);
    throw error;
  }
}

self.onmessage = async ({ data }) => {
  try {
    const { output, statistics, memoryBytes } = await run(data, (message) =>
      self.postMessage(message),
    );
    const transfer = output instanceof Uint8Array ? [output.buffer] : [];
    self.postMessage({ type: "done", output, statistics, memoryBytes }, transfer);
  } catch (error) {
    // A library error carries its code; anything else (a file that cannot be read) only words.
    const code = error instanceof LibraryError ? error.code : undefined;
    self.postMessage({ type: "error", code, message: String(error?.message ?? error) });
  }
};
