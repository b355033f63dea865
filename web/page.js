// The page: a file chosen or dropped, packed or unpacked by crushlet.js in its worker, with a
// progress bar and a clock while it runs, then the figures and a download link.
import { looksPacked, packToBlob, unpackToBlob } from "./crushlet.js";
import { outputName } from "./names.js";

const $ = (id) => document.getElementById(id);
const ui = {
  drop: $("drop"),
  file: $("file"),
  job: $("job"),
  name: $("job-name"),
  facts: $("job-facts"),
  start: $("start"),
  working: $("working"),
  progress: $("progress"),
  percent: $("percent"),
  elapsed: $("elapsed"),
  result: $("result"),
  resultHeading: $("result-heading"),
  figures: $("figures"),
  download: $("download"),
  error: $("error"),
  status: $("status"),
};

// The codes of damaged packed data (CRUSHLET_ERROR_SHORT_HEADER to _REFERENCE_PAST_END).
const DAMAGED_CODES = new Set([-7, -8, -9, -10]);

const number = (n) => n.toLocaleString("en");
const bytes = (n) => `${number(n)} ${n === 1 ? "byte" : "bytes"}`;

let chosen = null; // {file, op}
let downloadUrl = null;
let busy = false;

function show(element, visible) {
  element.hidden = !visible;
}

function clearOutcome() {
  show(ui.result, false);
  show(ui.error, false);
  ui.error.textContent = "";
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
}

async function choose(file) {
  if (busy || !file) return;
  clearOutcome();
  const head = new Uint8Array(await file.slice(0, 4).arrayBuffer());
  const op = looksPacked(head) ? "unpack" : "pack";
  chosen = { file, op };
  ui.name.textContent = file.name;
  ui.facts.textContent =
    op === "unpack"
      ? `${bytes(file.size)}, a packed file (it starts with “LZSS”).`
      : `${bytes(file.size)}, to be packed.`;
  ui.start.textContent = `${op === "pack" ? "Pack" : "Unpack"} to ${outputName(file.name, op)}`;
  ui.start.disabled = false;
  show(ui.working, false);
  show(ui.job, true);
  ui.start.focus();
}

function figureRows(rows) {
  ui.figures.replaceChildren();
  for (const [key, label, value] of rows) {
    const dt = document.createElement("dt");
    dt.textContent = label;
    const dd = document.createElement("dd");
    dd.textContent = value;
    dd.dataset.figure = key;
    ui.figures.append(dt, dd);
  }
}

function failureSentence(file, op, error) {
  if (op === "unpack" && DAMAGED_CODES.has(error.code)) {
    return `${file.name} is damaged or truncated: ${error.message}.`;
  }
  return `${file.name} could not be ${op === "pack" ? "packed" : "unpacked"}: ${error.message}.`;
}

async function start() {
  if (busy || !chosen) return;
  const { file, op } = chosen;
  busy = true;
  clearOutcome();
  ui.start.disabled = true;
  ui.progress.value = 0;
  ui.percent.textContent = "0 %";
  show(ui.working, true);
  ui.status.textContent = `${op === "pack" ? "Packing" : "Unpacking"} ${file.name}…`;
  const began = performance.now();
  const seconds = () => ((performance.now() - began) / 1000).toFixed(1);
  // The clock runs on this page's thread: it keeps ticking because the work is elsewhere.
  const clock = setInterval(() => (ui.elapsed.textContent = `${seconds()} s`), 100);
  const onProgress = ({ done, total }) => {
    const fraction = total > 0 ? done / total : 1;
    ui.progress.value = fraction;
    ui.percent.textContent = `${Math.floor(fraction * 100)} %`;
  };
  try {
    const run = op === "pack" ? packToBlob : unpackToBlob;
    const { blob, statistics } = await run(file, { onProgress });
    clearInterval(clock);
    const time = `${seconds()} s`;
    ui.elapsed.textContent = time;
    const name = outputName(file.name, op);
    downloadUrl = URL.createObjectURL(blob);
    ui.download.href = downloadUrl;
    ui.download.download = name;
    ui.download.textContent = `Download ${name} (${bytes(blob.size)})`;
    if (op === "pack") {
      const s = statistics;
      figureRows([
        ["unpackedFileSize", "Unpacked file size", bytes(s.unpackedFileSize)],
        ["packedFileSize", "Packed file size", bytes(blob.size)],
        ["packedDataSize", "Packed data size (without the header)", bytes(s.packedDataSize)],
        ["compressionRatio", "Compression ratio", `${s.compressionRatio} %`],
        ["totalItems", "Total items", number(s.totalItems)],
        ["directBytes", "Literals (direct bytes)", number(s.directBytes)],
        ["dictionaryEntries", "References (dictionary entries)", number(s.dictionaryEntries)],
        ["time", "Time", time],
      ]);
    } else {
      figureRows([
        ["packedFileSize", "Packed file size", bytes(file.size)],
        ["unpackedFileSize", "Unpacked file size", bytes(blob.size)],
        ["time", "Time", time],
      ]);
    }
    ui.resultHeading.textContent = `${op === "pack" ? "Packed" : "Unpacked"} ${file.name}`;
    ui.progress.value = 1;
    ui.percent.textContent = "100 %";
    show(ui.result, true);
    ui.status.textContent = `${ui.resultHeading.textContent} in ${time}.`;
    ui.result.focus();
  } catch (error) {
    ui.error.textContent = failureSentence(file, op, error);
    show(ui.error, true);
    ui.status.textContent = "";
    show(ui.working, false);
  } finally {
    clearInterval(clock);
    busy = false;
    ui.start.disabled = false;
  }
}

ui.file.addEventListener("change", () => choose(ui.file.files[0]));
ui.start.addEventListener("click", start);

// A file dropped anywhere on the page; the drop area shows that it will take it.
let dragDepth = 0;
document.addEventListener("dragenter", (event) => {
  event.preventDefault();
  if (++dragDepth === 1) ui.drop.classList.add("dragging");
});
document.addEventListener("dragleave", () => {
  if (--dragDepth === 0) ui.drop.classList.remove("dragging");
});
document.addEventListener("dragover", (event) => event.preventDefault());
document.addEventListener("drop", (event) => {
  event.preventDefault();
  dragDepth = 0;
  ui.drop.classList.remove("dragging");
  choose(event.dataTransfer?.files[0]);
});
