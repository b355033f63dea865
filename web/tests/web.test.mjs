// The page and crushlet.js in a real browser (Debian's Chromium, driven by playwright-core),
// served from 127.0.0.1, against the crushlet program: the module's bytes and the page's
// downloads must be the program's, damaged files must be refused with the library's words,
// and a large input must show progress while the page stays responsive.
//
//   node --test web.test.mjs   (run by scripts/test-web.sh, which builds what it needs)
//
// Settings: CRUSHLET_SITE (build/web/site), CRUSHLET_PROGRAM (build/release/packer/crushlet),
// CRUSHLET_CORPUS_DIR (../shared/corpus), CRUSHLET_CHROMIUM (chromium on PATH).
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { outputName } from "../names.js";
import { launch, serve } from "./browser.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const site = process.env.CRUSHLET_SITE ?? join(root, "build/web/site");
const program = process.env.CRUSHLET_PROGRAM ?? join(root, "build/release/packer/crushlet");
const corpus = process.env.CRUSHLET_CORPUS_DIR ?? join(root, "../shared/corpus");

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// Deterministic noise (xorshift32), so that a failure can be reproduced.
function noise(length, seed) {
  const bytes = new Uint8Array(length);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    bytes[i] = x & 0xff;
  }
  return bytes;
}

const corpusFiles = readdirSync(corpus).sort();
const corpusBytes = Buffer.concat(corpusFiles.map((f) => readFileSync(join(corpus, f))));
const repeat = (bytes, length) => {
  const out = Buffer.alloc(length);
  for (let at = 0; at < length; at += bytes.length)
    bytes.copy(out, at, 0, Math.min(bytes.length, length - at));
  return out;
};

let work; // temporary folder: inputs, the program's outputs, the browser's profile
let server; // {origin, missing, close}
let context;
let page;
let foreign; // requests beyond the server
const pageErrors = [];

// The program's packed bytes and status report figures for a file in the work folder.
const packedByProgram = new Map();
function programPack(name) {
  if (!packedByProgram.has(name)) {
    const report = execFileSync(program, [join(work, name), join(work, `${name}.program.lzss`)], {
      encoding: "latin1",
    });
    const figure = (label) => Number(new RegExp(`${label}: (\\d+)`).exec(report)[1]);
    packedByProgram.set(name, {
      bytes: readFileSync(join(work, `${name}.program.lzss`)),
      statistics: {
        unpackedFileSize: figure("unpacked file size"),
        packedDataSize: figure("packed data size"),
        compressionRatio: figure("compression ratio"),
        totalItems: figure("total items"),
        directBytes: figure("direct \\(unpacked\\) bytes"),
        dictionaryEntries: figure("dictionary entries"),
      },
    });
  }
  return packedByProgram.get(name);
}

// The program's message on unpacking a damaged file, as it wrote it to stderr.
function programRefusal(name) {
  const run = spawnSync(program, ["-u", join(work, name), join(work, `${name}.program`)], {
    encoding: "latin1",
  });
  assert.notEqual(run.status, 0, `the program unpacked ${name}`);
  return run.stderr;
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "crushlet-web-"));
  server = await serve(site, work);
  ({ context, page, foreign } = await launch(join(work, "profile"), server.origin));
  page.on("pageerror", (error) => pageErrors.push(error.message));
});

after(async () => {
  await context?.close();
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function openPage(width = 1280) {
  await page.setViewportSize({ width, height: 900 });
  await page.goto(`${server.origin}/`);
}

// Packs the input file `name` with the module in the page, then unpacks the result; returns
// the hashes of both and the figures. asBlob hands the module a Blob (read in pieces) and takes
// its output as a Blob.
function moduleRoundTrip(name, asBlob) {
  return page.evaluate(
    async ({ name, asBlob }) => {
      const crushlet = await import("/crushlet.js");
      const hex = async (bytes) =>
        Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)), (b) =>
          b.toString(16).padStart(2, "0"),
        ).join("");
      const response = await fetch(`/inputs/${encodeURIComponent(name)}`);
      if (asBlob) {
        const input = await response.blob();
        const packed = await crushlet.packToBlob(input);
        const unpacked = await crushlet.unpackToBlob(packed.blob);
        return {
          packed: await hex(await packed.blob.arrayBuffer()),
          unpacked: await hex(await unpacked.blob.arrayBuffer()),
          statistics: packed.statistics,
          memoryBytes: Math.max(packed.memoryBytes, unpacked.memoryBytes),
        };
      }
      const input = new Uint8Array(await response.arrayBuffer());
      let statistics = null;
      const packed = await crushlet.pack(input, { onStatistics: (s) => (statistics = s) });
      const unpacked = await crushlet.unpack(packed);
      return { packed: await hex(packed), unpacked: await hex(unpacked), statistics };
    },
    { name, asBlob },
  );
}

test("output names replace the extension of the last path component, as the program does", () => {
  const names = [
    ["alice29.txt", "pack", "alice29.lzss"],
    ["a.tar.gz", "pack", "a.tar.lzss"],
    [".profile", "pack", ".lzss"],
    ["README", "pack", "README.lzss"],
    ["v1.2/notes", "pack", "v1.2/notes.lzss"],
    ["a.tar.lzss", "unpack", "a.tar.out"],
    ["packed", "unpack", "packed.out"],
  ];
  for (const [input, op, output] of names) assert.equal(outputName(input, op), output, input);
});

describe("crushlet.js", () => {
  const generated = [
    ["empty", () => new Uint8Array(0)],
    ["one byte", () => Uint8Array.of(0x41)],
    [
      "starts with LZSS",
      () => new TextEncoder().encode("LZSS is the header of a packed file, but this is plain text"),
    ],
    ["3 MiB of zeros", () => new Uint8Array(3 << 20)],
    ["2 MiB of noise", () => noise(2 << 20, 7)],
    // Longer than the packer's 16 MiB ring, read in many pieces: memory must not follow it.
    [
      "18 MiB of corpus and noise",
      () => Buffer.concat([repeat(corpusBytes, 15 << 20), noise(3 << 20, 11)]),
    ],
  ];
  const inputs = [
    ...corpusFiles.map((file) => [file, () => readFileSync(join(corpus, file))]),
    ...generated,
  ];

  before(async () => {
    for (const [name, make] of inputs) writeFileSync(join(work, name), make());
    await openPage();
  });

  test("pack gives the program's bytes and figures, and unpack gives the input back", async () => {
    for (const [name] of inputs) {
      const asBlob = name.startsWith("18 MiB");
      const result = await moduleRoundTrip(name, asBlob);
      const expected = programPack(name);
      assert.equal(result.packed, sha256(expected.bytes), `${name}: packed bytes`);
      assert.equal(
        result.unpacked,
        sha256(readFileSync(join(work, name))),
        `${name}: unpacked bytes`,
      );
      assert.deepEqual(result.statistics, expected.statistics, `${name}: figures`);
      if (asBlob)
        assert.ok(result.memoryBytes <= 48 << 20, `${name}: ${result.memoryBytes} bytes of memory`);
    }
  });

  test("unpack refuses damaged files with the library's code and words, as the program does", async () => {
    const packed = programPack("alice29.txt").bytes;
    const withSize = (bytes, size) =>
      Buffer.concat([
        bytes.subarray(0, 4),
        Buffer.from(Uint32Array.of(size).buffer),
        bytes.subarray(8),
      ]);
    writeFileSync(join(work, "a100.txt"), Buffer.alloc(100, "a"));
    const runOfA = programPack("a100.txt").bytes;
    const damaged = [
      ["short.lzss", Buffer.from("LZSS\x01"), -7],
      ["claims too much.lzss", withSize(packed, 0xfffffff0), -8],
      ["half.lzss", packed.subarray(0, packed.length >> 1), -9],
      ["reference past end.lzss", withSize(runOfA, 50), -10],
    ];
    for (const [name, bytes, code] of damaged) {
      writeFileSync(join(work, name), bytes);
      const refusal = await page.evaluate(async (name) => {
        const { unpack } = await import("/crushlet.js");
        const input = new Uint8Array(
          await (await fetch(`/inputs/${encodeURIComponent(name)}`)).arrayBuffer(),
        );
        try {
          await unpack(input);
          return null;
        } catch (error) {
          return { message: error.message, code: error.code, isError: error instanceof Error };
        }
      }, name);
      assert.ok(refusal?.isError, `${name}: not refused`);
      assert.equal(refusal.code, code, name);
      assert.ok(
        programRefusal(name).includes(`(${refusal.message})`),
        `${name}: ${refusal.message}`,
      );
    }
  });
});

describe("the page", () => {
  const button = (name) => page.getByRole("button", { name });

  before(() => {
    writeFileSync(join(work, "alice29.txt"), readFileSync(join(corpus, "alice29.txt")));
    writeFileSync(join(work, "geo.proto.data"), readFileSync(join(corpus, "geo.protodata")));
    writeFileSync(join(work, "alice29.lzss"), programPack("alice29.txt").bytes);
  });

  // Chooses a file through its label, as the keyboard reaches it (the first stop), and starts
  // the offered work from the keyboard.
  async function chooseAndStart(name, offer) {
    const chooser = page.getByLabel("Choose a file");
    await page.keyboard.press("Tab");
    assert.ok(
      await chooser.evaluate((e) => e === document.activeElement),
      "Tab reaches the chooser",
    );
    await chooser.setInputFiles(join(work, name));
    const start = button(offer);
    await start.waitFor();
    assert.ok(await start.evaluate((e) => e === document.activeElement), "the offer has the focus");
    await page.keyboard.press("Enter");
  }

  test("choosing a file, packing or unpacking it and downloading gives the program's bytes", async () => {
    const flows = [
      ["alice29.txt", "pack", () => programPack("alice29.txt")],
      ["geo.proto.data", "pack", () => programPack("geo.proto.data")],
      ["alice29.lzss", "unpack", () => ({ bytes: readFileSync(join(work, "alice29.txt")) })],
    ];
    for (const [name, op, expected] of flows) {
      await openPage();
      const offer = `${op === "pack" ? "Pack" : "Unpack"} to ${outputName(name, op)}`;
      await chooseAndStart(name, offer);
      const link = page.getByRole("link", { name: /^Download / });
      await link.waitFor();
      const [download] = await Promise.all([page.waitForEvent("download"), link.click()]);
      assert.equal(download.suggestedFilename(), outputName(name, op), name);
      const saved = readFileSync(await download.path());
      const { bytes, statistics } = expected();
      assert.equal(sha256(saved), sha256(bytes), `${name}: downloaded bytes`);
      if (statistics) {
        const shown = await page.$$eval("[data-figure]", (dds) =>
          Object.fromEntries(
            dds.map((dd) => [dd.dataset.figure, dd.textContent.replace(/[^0-9]/g, "")]),
          ),
        );
        for (const [key, value] of Object.entries(statistics))
          assert.equal(shown[key], String(value), `${name}: ${key}`);
      }
    }
  });

  test("a damaged file is refused in one sentence", async () => {
    writeFileSync(
      join(work, "cut.lzss"),
      readFileSync(join(work, "alice29.lzss")).subarray(0, 1000),
    );
    await openPage();
    await chooseAndStart("cut.lzss", "Unpack to cut.out");
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.equal(
      await alert.textContent(),
      "cut.lzss is damaged or truncated: its header claims more bytes than it holds.",
    );
    assert.equal(await page.getByRole("link", { name: /^Download / }).count(), 0);
  });

  test("a 100 MB input shows progress while the page's clock keeps ticking", async () => {
    writeFileSync(
      join(work, "large.bin"),
      Buffer.concat([repeat(corpusBytes, 90_000_000), noise(10_000_000, 3)]),
    );
    await openPage();
    await chooseAndStart("large.bin", "Pack to large.lzss");
    const seen = [];
    while (!(await page.locator("#result").isVisible())) {
      seen.push(
        await page.evaluate(() => [
          document.getElementById("progress").value,
          document.getElementById("elapsed").textContent,
        ]),
      );
      await page.waitForTimeout(150);
    }
    const between = seen.filter(([fraction]) => fraction > 0 && fraction < 1);
    assert.ok(
      new Set(between.map(([fraction]) => fraction)).size >= 3,
      `progress seen: ${JSON.stringify(seen)}`,
    );
    const clock = between.map(([, text]) => parseFloat(text));
    assert.ok(
      new Set(clock).size >= 3 && clock.every((t, i) => i === 0 || t >= clock[i - 1]),
      `clock seen: ${JSON.stringify(seen)}`,
    );
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("link", { name: /^Download / }).click(),
    ]);
    assert.equal(
      sha256(readFileSync(await download.path())),
      sha256(programPack("large.bin").bytes),
    );
  });

  test("the page fits narrow and wide windows", async () => {
    for (const width of [360, 1920]) {
      await openPage(width);
      await chooseAndStart("geo.proto.data", "Pack to geo.proto.lzss");
      await page.getByRole("link", { name: /^Download / }).waitFor();
      const overflow = await page.evaluate(
        () => document.documentElement.scrollWidth - window.innerWidth,
      );
      assert.ok(overflow <= 0, `${width} px: ${overflow} px too wide`);
    }
  });

  after(() => {
    assert.deepEqual(foreign, [], "requests beyond the page's own server");
    assert.deepEqual(server.missing, [], "files the page asked for that the site lacks");
    assert.deepEqual(pageErrors, [], "errors on the page");
  });
});
