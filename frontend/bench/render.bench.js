// Render benchmark: one category with 2,000 items in the built page (Chromium, headless), timing
// a full redraw (a card click) and one search keystroke. Each figure is measured twice: the
// script work alone (markup, assignment, binding) and with the browser's style and layout pass
// forced at the end. Goal: under 16 ms each (one frame).
//
//   PARVELA_DIST_DIR=... PARVELA_IPC=... node bench/render.bench.js [items] [rounds]
import { startPage } from "../tests/harness.js";

const itemCount = Number(process.argv[2] ?? 2000);
const rounds = Number(process.argv[3] ?? 40);

function documentWith(count) {
  const items = Array.from({ length: count }, (_, i) => {
    const n = String(i).padStart(4, "0");
    return { id: `item-${n}`, label: `Quarterly report ${n}.pdf`, type: "file", target: `/home/u/archive/report-${n}.pdf`, stored: false };
  });
  return JSON.stringify({ activeGroupId: "big", groups: [{ id: "big", name: "Big", items }], settings: {} });
}

function summary(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted.at(-1) };
}

const h = await startPage({ config: documentWith(itemCount) });
try {
  const cards = await h.page.locator(".items .item").count();
  if (cards !== itemCount) throw new Error(`expected ${itemCount} cards, found ${cards}`);

  const figures = await h.page.evaluate(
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
  const memory = await h.page.evaluate(() => performance.memory?.usedJSHeapSize ?? null);

  const row = (name, samples) => {
    const s = summary(samples);
    return `| ${name} | ${s.median.toFixed(1)} | ${s.p95.toFixed(1)} | ${s.max.toFixed(1)} |`;
  };
  console.log(`Chromium ${h.context.browser()?.version() ?? ""}, ${itemCount} items, ${rounds} rounds`);
  console.log("| operation | median ms | p95 ms | max ms |");
  console.log("|---|---|---|---|");
  console.log(row("render (script)", figures.renderScript));
  console.log(row("render + style/layout", figures.renderWithLayout));
  console.log(row("search keystroke (script)", figures.keystrokeScript));
  console.log(row("search keystroke + style/layout", figures.keystrokeWithLayout));
  if (memory) console.log(`JS heap after the runs: ${(memory / 1048576).toFixed(1)} MiB`);
} finally {
  await h.close();
}
