// Makes web/doc/screenshot.png: the page after packing alice29.txt from the corpus, at 1,280 px
// wide (and, with a width argument, at any other: node screenshot.mjs 360 out.png).
//
//   node web/tests/screenshot.mjs [WIDTH [FILE]]   (after cmake --workflow --preset web)
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { launch, serve } from "./browser.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const corpus = process.env.CRUSHLET_CORPUS_DIR ?? join(root, "../shared/corpus");
const width = Number(process.argv[2] ?? 1280);
const file = resolve(process.argv[3] ?? join(root, "web/doc/screenshot.png"));

const work = mkdtempSync(join(tmpdir(), "crushlet-web-shot-"));
const server = await serve(join(root, "build/web/site"), corpus);
const { context, page } = await launch(join(work, "profile"), server.origin);
try {
  await page.setViewportSize({ width, height: 800 });
  await page.goto(`${server.origin}/`);
  await page.getByLabel("Choose a file").setInputFiles(join(corpus, "alice29.txt"));
  await page.getByRole("button", { name: /^Pack to / }).click();
  await page.getByRole("link", { name: /^Download / }).waitFor();
  await page.screenshot({ path: file, fullPage: true });
  console.log(`wrote ${file}`);
} finally {
  await context.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
