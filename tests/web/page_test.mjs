// The page in a real browser (Debian's Chromium, driven by playwright-core):
// opened from its folder and from en4 serve, every sample and a dozen
// generated documents set on its file input. Each document's text holds
// every word of `en4 text`'s output in order; each save button gives the
// bytes `en4 MODE` writes; a file of another format gets its message; no
// request leaves the page's own origin; the screenshot of report.ewp has its
// headings in the layout's columns.
//
//   node page_test.mjs EN4 MAKE_DOCUMENT PAGE_DIR EXAMPLES_DIR WORK_DIR
import { chromium } from "playwright-core";
import { spawn, spawnSync, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [en4, makeDocument, pageDirArg, examplesDir, work] = process.argv.slice(2);
const pageDir = path.resolve(pageDirArg);
let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures++;
    console.error("FAIL: " + what);
  }
}
const env = { ...process.env, SOURCE_DATE_EPOCH: "0" };
const run = (args) => spawnSync(en4, args, { env, maxBuffer: 1 << 28 });

fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(path.join(work, "docs"), { recursive: true });
const samples = fs.readdirSync(examplesDir).filter((f) => f.endsWith(".ewp")).sort()
  .map((f) => path.join(examplesDir, f));
// A dozen generated documents, small: every kind of make_document but the
// zero-filled one, which the identification refuses (it is the other-format
// case's sibling, checked below with a file of another format).
const kinds = ["plain", "escapes", "rulers", "paragraphs", "tabruns", "spaceruns", "repeatruns", "attrs",
  "manyrulers", "fonts", "longwords", "onepara"];
const generated = kinds.map((k) => {
  const out = path.join(work, "docs", "made-" + k + ".ewp");
  execFileSync(makeDocument, [k, "0.02", out]);
  return out;
});
const documents = samples.concat(generated);
const modes = { text: ".txt", html: ".html", md: ".md", json: ".json", odt: ".odt" };
const expected = new Map();
for (const d of documents) {
  const e = {};
  for (const m of Object.keys(modes)) {
    const r = run([m, d]);
    if (r.status !== 0) throw new Error(`en4 ${m} ${d}: ${r.stderr}`);
    e[m] = r.stdout;
  }
  expected.set(path.basename(d), e);
}
// Prose long enough that content.xml's body is three deflate blocks, the
// later ones primed with the text before them, each over 16 KiB deflated
// (pako's usual output buffer): its ODT is checked alone.
const blocks = path.join(work, "docs", "made-blocks.ewp");
execFileSync(makeDocument, ["plain", "0.3", blocks]);
expected.set(path.basename(blocks), { odt: run(["odt", blocks]).stdout });
const other = path.join(work, "picture.png");
fs.writeFileSync(other, Buffer.from("89504e470d0a1a0a0000000d49484452", "hex"));
// The letter with three bytes above 0x7F, which each code page reads as
// its own letters.
const letter = fs.readFileSync(path.join(examplesDir, "letter.ewp"));
const dear = letter.indexOf("Dear");
const accented = path.join(work, "accented.ewp");
fs.writeFileSync(accented, Buffer.concat([letter.subarray(0, dear + 1), Buffer.from([0x82, 0x9c, 0xa0]),
  letter.subarray(dear + 4)]));
const codePages = ["CP437", "CP850", "CP852", "CP855", "CP857", "CP860", "CP861", "CP863", "CP865", "CP866"];
// Past the page's input cap (a sparse file: nothing is written or read).
const huge = path.join(work, "huge.ewp");
fs.closeSync(fs.openSync(huge, "w"));
fs.truncateSync(huge, 256 * 1024 * 1024 + 1);
const damaged = path.join(work, "cut.ewp");
fs.writeFileSync(damaged, fs.readFileSync(path.join(examplesDir, "report.ewp")).subarray(0, 600));

function wordsInOrder(haystack, text) {
  const words = text.split(/\s+/).filter(Boolean);
  let at = 0;
  for (const w of words) {
    const i = haystack.indexOf(w, at);
    if (i < 0) return w;
    at = i + w.length;
  }
  return null;
}

// en4 serve on a free loopback port, with the page beside it.
function startServer() {
  return new Promise((resolve, reject) => {
    const p = spawn(en4, ["serve", "--listen", "127.0.0.1:0", "--workers", "1"], { env, stdio: ["ignore", "ignore", "pipe"] });
    let log = "";
    p.stderr.on("data", (d) => {
      log += d;
      const m = /127\.0\.0\.1:(\d+)/.exec(log);
      if (m) resolve({ p, port: Number(m[1]) });
    });
    p.on("exit", (code) => reject(new Error("en4 serve ended (" + code + "): " + log)));
  });
}

const chromiumPath = execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
const profile = fs.mkdtempSync(path.join(work, "profile-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath,
  headless: true,
  acceptDownloads: true,
  viewport: { width: 1200, height: 900 },
  args: ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run"],
});
context.setDefaultTimeout(60000);
const requests = [];
context.on("request", (r) => requests.push(r.url()));

async function openPage(url) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  await page.goto(url);
  await page.waitForSelector("body[data-ready]");
  return { page, errors };
}

async function documentsOn(page, files) {
  const before = await page.$$eval(".doc", (d) => d.length);
  await page.setInputFiles("#file", files);
  await page.waitForFunction((n) => document.querySelectorAll(".doc[data-done]").length === n, before + files.length);
  return page.$$(".doc");
}

async function viewText(panel) {
  const frame = await (await panel.$("iframe")).contentFrame();
  return frame.evaluate(() => document.body.innerText);
}

async function checkSaves(page, panel, name, only) {
  for (const [mode, ext] of Object.entries(modes)) {
    if (only && !only.includes(mode)) continue;
    const button = await panel.$(`button[data-mode=${mode}]`);
    const [download] = await Promise.all([page.waitForEvent("download"), button.click()]);
    const got = fs.readFileSync(await download.path());
    check(download.suggestedFilename() === name.replace(/\.ewp$/, ext), `${name} ${mode}: named ${download.suggestedFilename()}`);
    check(Buffer.compare(got, expected.get(name)[mode]) === 0, `${name} ${mode}: the saved bytes are not en4 ${mode}'s (${got.length} against ${expected.get(name)[mode].length})`);
  }
}

// From the folder.
const fileUrl = pathToFileURL(path.join(pageDir, "index.html")).href;
{
  const { page, errors } = await openPage(fileUrl + "?epoch=0");
  // Several at once, each in its tab, each the document en4 reads.
  const panels = await documentsOn(page, documents);
  for (let i = 0; i < documents.length; i++) {
    const name = path.basename(documents[i]);
    const panel = panels[i];
    await page.click(`#tab-${i + 1}`);
    check((await panel.getAttribute("data-done")) === "0", `${name}: not converted`);
    const missing = wordsInOrder(await viewText(panel), expected.get(name).text.toString());
    check(missing === null, `${name}: the page lacks "${missing}" where en4 text has it`);
  }
  // The saves, a page for each document: Chromium holds back a tab's
  // downloads after the first ten.
  for (const d of documents) {
    const one = await openPage(fileUrl + "?epoch=0");
    const [panel] = await documentsOn(one.page, [d]);
    await checkSaves(one.page, panel, path.basename(d));
    check(one.errors.length === 0, "errors on the page: " + one.errors.join("; "));
    await one.page.close();
  }
  {
    const one = await openPage(fileUrl + "?epoch=0");
    const [panel] = await documentsOn(one.page, [blocks]);
    await checkSaves(one.page, panel, path.basename(blocks), ["odt"]);
    check(one.errors.length === 0, "errors on the page: " + one.errors.join("; "));
    await one.page.close();
  }
  // Another format, and a damaged document with its findings.
  const [wrong, cut] = (await documentsOn(page, [other, damaged])).slice(-2);
  const hugeCount = (await page.$$(".doc")).length;
  await page.setInputFiles("#file", [huge]);
  await page.waitForFunction((n) => document.querySelectorAll(".doc").length === n, hugeCount + 1);
  const hugeText = await (await page.$$(".doc")).at(-1).innerText();
  check(/huge\.ewp: larger than 256 MiB/.test(hugeText), "too large: " + hugeText);
  const wrongText = await wrong.innerText();
  check(/picture\.png: not an Enable Word Processor 4\.x document/.test(wrongText), "another format: " + wrongText);
  check((await wrong.getAttribute("data-done")) === "4", "another format: not refused as en4 refuses it");
  const cutText = await cut.innerText();
  check(/damaged/.test(cutText) && /cut at byte/.test(cutText), "damaged: no verdict with its finding: " + cutText);

  // Each code page the page offers reads the letters as en4 -e reads them.
  const [acc] = (await documentsOn(page, [accented])).slice(-1);
  await page.click(`#tab-${(await page.$$(".doc")).length}`);
  for (const cp of codePages) {
    await page.selectOption("#codepage", cp);
    await page.waitForFunction(() => [...document.querySelectorAll(".doc")].every((d) => d.dataset.done !== undefined));
    const want = run(["text", "-e", cp, accented]).stdout.toString();
    const missing = wordsInOrder(await viewText(acc), want);
    check(missing === null, `accented.ewp in ${cp}: the page lacks "${missing}"`);
  }
  await page.selectOption("#codepage", "CP437");
  await page.waitForFunction(() => [...document.querySelectorAll(".doc")].every((d) => d.dataset.done !== undefined));

  // A file dropped anywhere on the page opens as one chosen does.
  const before = (await page.$$(".doc")).length;
  await page.evaluate((bytes) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(bytes)], "dropped.ewp"));
    document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [...letter]);
  await page.waitForFunction((n) => document.querySelectorAll(".doc[data-done]").length === n, before + 1);
  const dropped = (await page.$$(".doc")).at(-1);
  await page.click(`#tab-${before + 1}`);
  const droppedMissing = wordsInOrder(await viewText(dropped), expected.get("letter.ewp").text.toString());
  check(droppedMissing === null, `dropped letter: the page lacks "${droppedMissing}"`);

  // The screenshot of report.ewp: its headings stand in the layout's columns.
  const report = documents.findIndex((d) => path.basename(d) === "report.ewp");
  await page.click(`#tab-${report + 1}`);
  const frameEl = await panels[report].$("iframe");
  const frame = await frameEl.contentFrame();
  const layout = run(["layout", path.join(examplesDir, "report.ewp")]).stdout.toString().split("\n");
  const headings = ["Introduction", "Purpose of this report", "Results", "Sales", "The  figures below"];
  const column = (h) => layout.find((l) => l.trimStart().startsWith(h)).search(/\S/);
  const left = await frame.evaluate((hs) => hs.map((h) => {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const at = n.data.indexOf(h.split(" ")[0]);
      if (at >= 0 && n.data.trimStart().startsWith(h.split(" ")[0])) {
        const r = document.createRange();
        r.setStart(n, at);
        r.setEnd(n, at + 1);
        return r.getBoundingClientRect().left;
      }
    }
    return null;
  }), headings);
  const cols = headings.map(column);
  const zero = left[cols.indexOf(0)];
  const ten = left[cols.indexOf(10)];
  const cell = (ten - zero) / 10;
  check(cell > 3, "report.ewp: no indent between columns 0 and 10");
  headings.forEach((h, k) => {
    check(left[k] !== null && Math.abs(left[k] - (zero + cols[k] * cell)) < 1.5,
      `report.ewp: "${h}" at ${left[k]}px, not in column ${cols[k]} (${zero + cols[k] * cell}px)`);
  });
  const shot = path.join(work, "report.png");
  await page.screenshot({ path: shot, fullPage: true });
  console.log("screenshot: " + shot);
  check(errors.length === 0, "errors on the page: " + errors.join("; "));
  await page.close();
}

// From en4 serve.
const { p: server, port } = await startServer();
try {
  const origin = `http://127.0.0.1:${port}`;
  const { page, errors } = await openPage(origin + "/web/?epoch=0");
  const root = await fetch(origin + "/", { redirect: "manual" });
  check(root.status === 302 && root.headers.get("location") === "/web/", "GET / does not lead to the page");
  for (const bad of ["/web/../README.md", "/web/%2e%2e/CMakeLists.txt", "/web/.hidden.js", "/web/x/en4.js"]) {
    const r = await fetch(origin + bad);
    check(r.status === 404, `GET ${bad}: ${r.status}, not 404`);
  }
  const script = await fetch(origin + "/web/en4.js");
  check(script.headers.get("content-type").startsWith("text/javascript"), "en4.js: " + script.headers.get("content-type"));
  const panels = await documentsOn(page, samples);
  for (let i = 0; i < samples.length; i++) {
    const name = path.basename(samples[i]);
    await page.click(`#tab-${i + 1}`);
    const missing = wordsInOrder(await viewText(panels[i]), expected.get(name).text.toString());
    check(missing === null, `served ${name}: the page lacks "${missing}"`);
  }
  await page.click("#tab-1");
  await checkSaves(page, panels[0], path.basename(samples[0]));
  check(errors.length === 0, "errors on the served page: " + errors.join("; "));
  for (const u of requests) {
    const ok = u.startsWith(origin + "/") || u.startsWith("file://" + pageDir) || u.startsWith("blob:") ||
      u.startsWith("data:") || u.startsWith("about:");
    check(ok, "a request left the page: " + u);
  }
  await page.close();
} finally {
  server.kill("SIGTERM");
}
await context.close();
fs.rmSync(profile, { recursive: true, force: true });
if (failures) {
  console.error(failures + " checks failed");
  process.exit(1);
}
console.log("page: every check passed");
