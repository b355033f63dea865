// crushlet in the browser: packing and unpacking with the crushlet library, compiled to
// WebAssembly and run in a Web Worker, so that the page stays responsive. The packed bytes are
// the crushlet program's, bit for bit.
//
//   import { pack, unpack } from "./crushlet.js";
//   const packed = await pack(bytes, { onProgress: ({ done, total }) => ... });
//   const again = await unpack(packed);
//
// Inputs are a Uint8Array, an ArrayBuffer or a Blob (a File); a Blob is read a piece at a time,
// so its size is bounded by the browser's storage, not its memory. A failure of the library
// rejects with an Error whose message is the library's text for it (crushlet_error_text) and
// whose `code` is its negative CRUSHLET_ERROR_ value; a file that cannot be read rejects with
// the browser's words and no code.

const WORKER_URL = new URL("./crushlet-worker.js", import.meta.url);

// The four bytes a packed file starts with.
export const PACKED_MAGIC = Object.freeze([0x4c, 0x5a, 0x53, 0x53]); // "LZSS"

// Whether `bytes` (the first bytes of a file, at least four) start as a packed file does.
export function looksPacked(bytes) {
  return bytes.length >= PACKED_MAGIC.length && PACKED_MAGIC.every((b, i) => bytes[i] === b);
}

// Workers with nothing to do, kept for the next job: a worker keeps the library's compiled
// and optimised code, which a new one would have to make again. Jobs at the same time each get
// a worker of their own.
const idle = [];

function run(op, input, as, { onProgress, onStatistics } = {}) {
  if (input instanceof ArrayBuffer) input = new Uint8Array(input);
  if (!(input instanceof Uint8Array) && !(input instanceof Blob)) {
    return Promise.reject(
      new TypeError(`${op}: the input must be a Uint8Array, ArrayBuffer or Blob`),
    );
  }
  return new Promise((resolve, reject) => {
    const worker = idle.pop() ?? new Worker(WORKER_URL, { type: "module" });
    const end = (keep) => {
      worker.onmessage = worker.onerror = null;
      if (keep) idle.push(worker);
      else worker.terminate();
    };
    worker.onmessage = ({ data }) => {
      if (data.type === "progress") {
        onProgress?.({ done: data.done, total: data.total });
      } else if (data.type === "done") {
        end(true);
        if (data.statistics) onStatistics?.(data.statistics);
        resolve(data);
      } else {
        end(true);
        reject(Object.assign(new Error(data.message), { code: data.code }));
      }
    };
    worker.onerror = (event) => {
      end(false);
      reject(new Error(event.message || "the crushlet worker failed"));
    };
    worker.postMessage({ op, input, as });
  });
}

// Packs `input` into a whole packed file (header and stream). onProgress({done, total}) hears
// of the input bytes packed so far; onStatistics(statistics) gets the status report's figures:
// unpackedFileSize, packedDataSize (without the header), compressionRatio (percent), totalItems,
// directBytes (literals) and dictionaryEntries (references).
export async function pack(input, options) {
  return (await run("pack", input, "bytes", options)).output;
}

// Unpacks a whole packed file. onProgress({done, total}) hears of the packed bytes read.
export async function unpack(input, options) {
  return (await run("unpack", input, "bytes", options)).output;
}

// As pack and unpack, for large files: the output is a Blob, never whole in one array. Resolves
// to {blob, statistics, memoryBytes}: statistics as for onStatistics (null when unpacking), and
// the WebAssembly memory the library had at the end, in bytes.
export async function packToBlob(input, options) {
  const { output, statistics, memoryBytes } = await run("pack", input, "blob", options);
  return { blob: output, statistics, memoryBytes };
}

export async function unpackToBlob(input, options) {
  const { output, statistics, memoryBytes } = await run("unpack", input, "blob", options);
  return { blob: output, statistics, memoryBytes };
}
