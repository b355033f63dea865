// crushlet.js in headless Chromium against the crushlet program, both on one core, on the
// ten-fold corpus: median wall times of packing and unpacking, each over RUNS runs.
//
//   node bench/web_bench.mjs PROGRAM SITE INPUT   (bench/web_bench.sh prepares all three)
//
// The module's time is one whole call as a page sees it, `await pack(bytes)`: the worker's
// start, the input's copy to it, the library's work and the output's way back. The program's
// is one whole process, writing its output to the input's folder.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
// With playwright-core from the browser tests' pinned install (web/tests/node_modules).
const { launch, serve } = await import(pathToFileURL(join(root, "web/tests/browser.mjs")));

const [program, site, input] = process.argv.slice(2);
const runs = Number(process.env.RUNS ?? 5);
const median = (values) => values.toSorted((a, b) => a - b)[values.length >> 1];

function timeProgram(args) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    const run = spawnSync(program, args, { stdio: ["ignore", "ignore", "inherit"] });
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (run.status !== 0) throw new Error(`${program} ${args.join(" ")} failed`);
  }
  return median(times);
}

const packedFile = `${input}.lzss`;
const native = {
  pack: timeProgram([input, packedFile]),
  unpack: timeProgram(["-u", packedFile, `${input}.out`]),
};

const work = mkdtempSync(join(tmpdir(), "crushlet-web-bench-"));
const server = await serve(site, dirname(input));
const { context, page } = await launch(join(work, "profile"), server.origin);
try {
  await page.goto(`${server.origin}/`);
  const web = await page.evaluate(
    async ({ name, runs }) => {
      const { pack, unpack } = await import("/crushlet.js");
      const input = new Uint8Array(await (await fetch(`/inputs/${name}`)).arrayBuffer());
      const median = (values) => values.toSorted((a, b) => a - b)[values.length >> 1];
      const timed = async (work) => {
        const times = [];
        let result;
        for (let i = 0; i < runs; i++) {
          const start = performance.now();
          result = await work();
          times.push(performance.now() - start);
        }
        return [median(times), result];
      };
      const [packMs, packed] = await timed(() => pack(input));
      const [unpackMs, unpacked] = await timed(() => unpack(packed));
      const same = unpacked.length === input.length && unpacked.every((b, i) => b === input[i]);
      const hash = Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", packed)), (b) =>
        b.toString(16).padStart(2, "0"),
      );
      return {
        pack: packMs,
        unpack: unpackMs,
        packedLength: packed.length,
        packedHash: hash.join(""),
        same,
      };
    },
    { name: basename(input), runs },
  );
  const programHash = createHash("sha256").update(readFileSync(packedFile)).digest("hex");
  if (!web.same || web.packedHash !== programHash)
    throw new Error("the module's bytes differ from the program's");
  const size = readFileSync(input).length;
  const mbps = (ms) => (size / 1e6 / (ms / 1000)).toFixed(1);
  console.log(
    `input: ${basename(input)}, ${size} bytes; packed ${web.packedLength} bytes, the same from both; median of ${runs} runs`,
  );
  console.log(`| | program, 1 core | crushlet.js in Chromium, 1 core | ratio |`);
  console.log(`|---|---|---|---|`);
  for (const op of ["pack", "unpack"]) {
    console.log(
      `| ${op} | ${native[op].toFixed(0)} ms (${mbps(native[op])} MB/s) | ${web[op].toFixed(0)} ms (${mbps(web[op])} MB/s) | ${(web[op] / native[op]).toFixed(2)}× |`,
    );
  }
} finally {
  await context.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
