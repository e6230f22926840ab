// Render benchmark: the built page in Chromium (headless) with `items` cards in each of two
// categories. Two sets of figures:
// - input to the next frame (frames.js, the same measure as the WebKitGTK bench in
//   bench/page_frames.cpp): selecting a card, one search keystroke and a category switch, each by
//   an event dispatched in the page and by browser input (playwright's mouse and keyboard);
// - a full redraw (a card click) and one search keystroke, the script work alone (markup,
//   assignment, binding) and with the browser's style and layout pass forced at the end.
//
//   PARVELA_DIST_DIR=... PARVELA_IPC=... node bench/render.bench.js [items] [rounds]
import fs from "node:fs/promises";
import { startPage } from "../tests/harness.js";
import { benchDocument } from "./document.js";

const itemCount = Number(process.argv[2] ?? 2000);
const rounds = Number(process.argv[3] ?? 40);
// Between rounds, as in the WebKitGTK bench: longer than the double-click time.
const ROUND_GAP_MS = 600;

function summary(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted.at(-1) };
}

const row = (name, samples) => {
  const s = summary(samples);
  return `| ${name} | ${s.median.toFixed(1)} | ${s.p95.toFixed(1)} | ${s.max.toFixed(1)} |`;
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const wallNow = () => performance.timeOrigin + performance.now();

const h = await startPage({ config: benchDocument(itemCount) });
try {
  const page = h.page;
  await page.addScriptTag({ content: await fs.readFile(new URL("./frames.js", import.meta.url), "utf8") });
  const cards = await page.evaluate(() => __parvelaFrames.cards());
  if (cards !== itemCount) throw new Error(`expected ${itemCount} cards, found ${cards}`);
  console.log(`Chromium ${h.context.browser()?.version() ?? ""}, ${itemCount} cards, ${rounds} rounds`);
  console.log("| operation | median ms | p95 ms | max ms |");
  console.log("|---|---|---|---|");

  const dispatched = async (op) => {
    const samples = [];
    for (let round = -1; round < rounds; round++) {
      const ms = await page.evaluate(([op, n]) => __parvelaFrames.dispatched(op, n), [op, round + 1]);
      // The round has ended with the rebuild that dispatched() waited for (a switch rebuilds
      // after its save's answer).
      if (round >= 0) samples.push(ms);
      await sleep(ROUND_GAP_MS);
    }
    return samples;
  };

  const browserInput = async (op) => {
    const samples = [];
    const toEvent = [];
    if (op === "keystroke") {
      await page.evaluate(() => {
        const box = document.getElementById("searchBox");
        box.value = "";
        box.dispatchEvent(new Event("input", { bubbles: true }));
      });
      const box = await page.evaluate(() => __parvelaFrames.centre("keystroke", 0));
      await page.mouse.click(box.x, box.y);
      await sleep(ROUND_GAP_MS);
    }
    for (let round = -1; round < rounds; round++) {
      const n = round + 1;
      const where = await page.evaluate(([op, n]) => __parvelaFrames.centre(op, n), [op, n]);
      const key = await page.evaluate((n) => __parvelaFrames.key(n), n);
      if (op !== "keystroke") await page.mouse.move(where.x, where.y);
      await page.evaluate((op) => __parvelaFrames.arm(op), op);
      const sent = wallNow();
      if (op === "keystroke") await page.keyboard.press(key === "BackSpace" ? "Backspace" : key);
      else await page.mouse.click(where.x, where.y);
      const result = await page.evaluate(() => __parvelaFrames.settled());
      if (round >= 0) {
        samples.push(result.frame - sent);
        if (result.event !== null) toEvent.push(result.event - sent);
      }
      // As above: settled() gave the rebuild that ends the round's work.
      await sleep(ROUND_GAP_MS);
    }
    return { samples, toEvent };
  };

  for (const op of ["select", "keystroke", "switch"]) {
    console.log(row(`${op}, dispatched in the page`, await dispatched(op)));
    const input = await browserInput(op);
    console.log(row(`${op}, browser input`, input.samples));
    if (input.toEvent.length) console.log(row(`${op}, browser input to the page's handler`, input.toEvent));
  }

  const figures = await page.evaluate(
    ({ rounds }) => {
      const timed = (action, withLayout) => {
        const start = performance.now();
        action();
        if (withLayout) void document.body.offsetHeight;
        return performance.now() - start;
      };
      const clickCard = (i) => () =>
        document.querySelectorAll("[data-item-open-id]")[i % 100].dispatchEvent(new MouseEvent("click", { bubbles: true }));
      // Every keystroke keeps all items (worst case): "report" then back, one letter at a time.
      const queries = ["r", "re", "rep", "repo", "repor", "report", "repor", "repo", "rep", "re", "r", ""];
      const keystroke = (i) => () => {
        const box = document.getElementById("searchBox");
        box.value = queries[i % queries.length];
        box.dispatchEvent(new Event("input", { bubbles: true }));
      };
      const run = (make, withLayout) => Array.from({ length: rounds }, (_, i) => timed(make(i), withLayout));
      // One warm-up round each, not counted.
      run(clickCard, true);
      run(keystroke, true);
      return {
        renderScript: run(clickCard, false),
        renderWithLayout: run(clickCard, true),
        keystrokeScript: run(keystroke, false),
        keystrokeWithLayout: run(keystroke, true),
      };
    },
    { rounds },
  );
  const memory = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? null);

  console.log(row("render (script)", figures.renderScript));
  console.log(row("render + style/layout", figures.renderWithLayout));
  console.log(row("search keystroke (script)", figures.keystrokeScript));
  console.log(row("search keystroke + style/layout", figures.keystrokeWithLayout));
  if (memory) console.log(`JS heap after the runs: ${(memory / 1048576).toFixed(1)} MiB`);
} finally {
  await h.close();
}
