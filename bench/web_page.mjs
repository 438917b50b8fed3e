// The page's speed in headless Chromium against en4 html, on the same
// machine: a document of 32 MiB of prose (make_document plain 32) set on
// the page's file input. Prints en4 html's time, the converter's time in
// the page (its worker, to the last byte of HTML) and their ratio, and how
// long the page took to write its first piece into the view. A benchmark,
// not a test: it checks nothing.
//   node web_page.mjs EN4 MAKE_DOCUMENT PAGE_DIR WORK_DIR [MIB]
import { chromium } from "playwright-core";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [en4, makeDocument, pageDir, work, mib = "32"] = process.argv.slice(2);
fs.mkdirSync(work, { recursive: true });
const doc = path.join(work, `prose-${mib}.ewp`);
if (!fs.existsSync(doc)) execFileSync(makeDocument, ["plain", mib, doc]);

function en4Seconds() {
  const t = process.hrtime.bigint();
  const r = spawnSync(en4, ["html", doc], { stdio: ["ignore", "ignore", "inherit"] });
  if (r.status !== 0) throw new Error("en4 html failed");
  return Number(process.hrtime.bigint() - t) / 1e9;
}
const native = Math.min(en4Seconds(), en4Seconds(), en4Seconds());

const profile = fs.mkdtempSync(path.join(work, "profile-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: execFileSync("sh", ["-c", "command -v chromium"]).toString().trim(),
  headless: true,
  args: ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run"],
});
context.setDefaultTimeout(300000);
const runs = [];
for (let k = 0; k < 3; k++) {
  const page = await context.newPage();
  await page.goto(pathToFileURL(path.join(path.resolve(pageDir), "index.html")).href);
  await page.waitForSelector("body[data-ready]");
  await page.setInputFiles("#file", [doc]);
  await page.waitForSelector(".doc[data-done]");
  runs.push(await page.$eval(".doc", (p) => ({ convert: Number(p.dataset.convertMs) / 1000, first: Number(p.dataset.firstMs) / 1000 })));
  await page.close();
}
await context.close();
fs.rmSync(profile, { recursive: true, force: true });
const best = runs.reduce((a, b) => (b.convert < a.convert ? b : a));
const first = Math.min(...runs.map((r) => r.first));
console.log(`document: ${mib} MiB of prose (${doc})`);
console.log(`en4 html:              ${native.toFixed(3)} s`);
console.log(`the page's converter:  ${best.convert.toFixed(3)} s  (${(best.convert / native).toFixed(2)}x en4 html; the goal: at most 3x)`);
console.log(`the first screen:      ${first.toFixed(3)} s  (the goal: within 1 s)`);
