// What the browser tests and the benchmark share: a static server on 127.0.0.1 for the site
// and a folder of inputs, and Debian's Chromium started headless through playwright-core.
import { accessSync, constants, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { delimiter, extname, join } from "node:path";
import { chromium } from "playwright-core";

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".wasm": "application/wasm",
};

// Serves `site` at / and `inputs` at /inputs/. Resolves to {origin, missing, close}, where
// missing lists the paths asked for that were not there.
export async function serve(site, inputs) {
  const missing = [];
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
    const [folder, rest] = path.startsWith("/inputs/")
      ? [inputs, path.slice(8)]
      : [site, path.slice(1) || "index.html"];
    let body;
    try {
      if (rest.split("/").includes("..")) throw new Error("outside the folder");
      body = readFileSync(join(folder, rest));
    } catch {
      missing.push(path);
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      "content-type": TYPES[extname(rest)] ?? "application/octet-stream",
      "cache-control": "no-store",
    });
    response.end(body);
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    missing,
    close: () => server.close(),
  };
}

// CRUSHLET_CHROMIUM, or chromium on PATH.
export function findChromium() {
  if (process.env.CRUSHLET_CHROMIUM) return process.env.CRUSHLET_CHROMIUM;
  for (const folder of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      try {
        accessSync(join(folder, name), constants.X_OK);
        return join(folder, name);
      } catch {}
    }
  }
  throw new Error("no chromium on PATH; set CRUSHLET_CHROMIUM");
}

// Chromium, headless, with a fresh profile in `profile` and nothing of its own on the network.
// Only requests to `origin` go through; the others are refused and listed in `foreign`.
export async function launch(profile, origin) {
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  // Chromium refuses to start as root with its sandbox; anyone else keeps it.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: true, // so that playwright adds no --no-sandbox of its own
    args,
    acceptDownloads: true,
  });
  const foreign = [];
  await context.route("**/*", (route) => {
    if (route.request().url().startsWith(`${origin}/`)) return route.continue();
    foreign.push(route.request().url());
    return route.abort();
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return { context, page, foreign };
}
