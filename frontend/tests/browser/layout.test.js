// Measurements that show the stylesheet applies: column widths, grid minimums per view mode,
// what each mode hides, the narrow-window rules, the logo box and the drag looks. Screenshots of
// every mode and panel are saved as artefacts.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { startPage } from "../harness.js";
import { clickThen } from "./actions-steps.js";

const LONG = "A category name far too long for its button in the list";

async function documentFor(dirs) {
  await fs.mkdir(path.join(dirs.storage, "Files"), { recursive: true });
  const items = [];
  for (let i = 0; i < 9; i++) {
    const name = `report-${i}.txt`;
    await fs.writeFile(path.join(dirs.storage, "Files", name), name);
    items.push({
      id: `i${i}`,
      label: i === 0 ? "A label that is much too long to fit on one line of its card" : name,
      type: "file",
      target: path.join(dirs.storage, "Files", name),
      stored: true,
    });
  }
  return JSON.stringify({
    activeGroupId: "files",
    groups: [
      { id: "files", name: "Files", items },
      { id: "long", name: LONG, items: [] },
    ],
    settings: { storageDir: dirs.storage },
  });
}

async function setViewMode(h, mode) {
  for (let i = 0; i < 3; i++) {
    if ((await h.page.locator("#dropZone").getAttribute("class")) === `shell view-${mode}`) return;
    await clickThen(h, "#viewBtn", "save_config");
  }
  throw new Error(`view mode ${mode} not reached`);
}

// Column widths of the item grid, and the grid's inner width and gap.
function gridColumns(page) {
  return page.locator(".items").evaluate((grid) => {
    const style = getComputedStyle(grid);
    const inner = grid.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return {
      columns: style.gridTemplateColumns.split(" ").map(parseFloat),
      inner,
      gap: parseFloat(style.columnGap),
    };
  });
}

function isShown(page, selector) {
  return page.locator(selector).first().evaluate((element) => getComputedStyle(element).display !== "none");
}

describe("the stylesheet in a window of the program's size", () => {
  let h;
  before(async () => {
    h = await startPage({ config: documentFor });
  });
  after(() => h.close());

  test("the category column is 142px wide and the bars have their heights", async () => {
    const box = await h.page.locator(".groups").boundingBox();
    assert.equal(box.width, 142);
    assert.equal((await h.page.locator(".topbar").boundingBox()).height, 42);
    assert.equal((await h.page.locator(".status").boundingBox()).height, 24);
  });

  const modes = [
    // mode, minimum column, shown: target line, action row, badge
    ["details", 210, true, true, true],
    ["compact", 170, false, false, true],
    ["icon", 88, false, false, false],
  ];
  for (const [mode, minimum, targetLine, actions, badge] of modes) {
    test(`${mode}: columns of at least ${minimum}px, as many as fit, and its hidden parts`, async () => {
      await setViewMode(h, mode);
      const { columns, inner, gap } = await gridColumns(h.page);
      assert.ok(columns.every((width) => width >= minimum), JSON.stringify(columns));
      assert.equal(new Set(columns.map(Math.round)).size, 1, "columns of equal width");
      assert.equal(columns.length, Math.floor((inner + gap) / (minimum + gap)));
      assert.equal(await isShown(h.page, ".item-text small"), targetLine);
      assert.equal(await isShown(h.page, ".item-actions"), actions);
      assert.equal(await isShown(h.page, ".badge"), badge);
      await h.screenshot(`page-view-${mode}`);
    });
  }

  test("long names end in an ellipsis on one line", async () => {
    await setViewMode(h, "details");
    for (const selector of ['.group[data-group-id="long"] .group-name', '[data-item-id="i0"] .item-text strong']) {
      const fit = await h.page.locator(selector).evaluate((element) => ({
        overflow: element.scrollWidth > element.clientWidth,
        ellipsis: getComputedStyle(element).textOverflow === "ellipsis",
        oneLine: getComputedStyle(element).whiteSpace === "nowrap",
      }));
      assert.deepEqual(fit, { overflow: true, ellipsis: true, oneLine: true }, selector);
    }
  });

  test("the top bar's logo is a 28px box clipping a 30px image", async () => {
    const logo = await h.page.locator(".topbar .logo").evaluate((box) => ({
      box: [box.clientWidth, box.clientHeight, getComputedStyle(box).overflow, getComputedStyle(box).borderRadius],
      image: [box.querySelector("img").offsetWidth, box.querySelector("img").offsetHeight],
      loaded: box.querySelector("img").naturalWidth,
    }));
    assert.deepEqual(logo, { box: [28, 28, "hidden", "8px"], image: [30, 30], loaded: 512 });
  });

  test("a selected card being dragged shows the drag look; the grid keeps its outline, the panel not", async () => {
    const looks = await h.page.evaluate(() => {
      const root = document.getElementById("app");
      const card = document.querySelector('[data-item-id="i1"]');
      const style = (element) => getComputedStyle(element);
      card.classList.add("selected", "internal-dragging");
      root.classList.add("dragging", "internal-drag-active");
      const result = {
        cardBorder: style(card).borderTopColor,
        cardOpacity: style(card).opacity,
        gridOutline: style(document.querySelector(".items")).outlineStyle,
        panelOutline: style(document.querySelector(".panel")).outlineStyle,
        hint: style(document.querySelector(".group small")).color,
      };
      root.classList.remove("internal-drag-active");
      result.panelOutlineOutsideCardDrag = style(document.querySelector(".panel")).outlineStyle;
      root.classList.remove("dragging");
      card.classList.remove("selected", "internal-dragging");
      return result;
    });
    assert.deepEqual(looks, {
      cardBorder: "rgba(255, 184, 107, 0.95)",
      cardOpacity: "0.62",
      gridOutline: "dashed",
      panelOutline: "none",
      hint: "rgb(255, 184, 107)",
      panelOutlineOutsideCardDrag: "dashed",
    });
  });

  for (const [button, panel] of [["settingsBtn", "settings"], ["aboutBtn", "about"]]) {
    test(`screenshot with the ${panel} panel open`, async () => {
      await clickThen(h, `#${button}`, "save_config");
      assert.equal(await h.page.locator(`.${panel}-panel`).count(), 1);
      const file = await h.screenshot(`page-panel-${panel}`);
      assert.ok((await fs.stat(file)).size > 10_000);
      await clickThen(h, `#${button}`, "save_config");
    });
  }
});

describe("a long category list", () => {
  let h;
  before(async () => {
    const groups = Array.from({ length: 40 }, (_, i) => ({ id: `g${i}`, name: `Category ${i}`, items: [] }));
    h = await startPage({ config: JSON.stringify({ activeGroupId: "g0", groups, settings: {} }) });
  });
  after(() => h.close());

  test("scrolls by wheel without a visible bar and without scrolling around it", async () => {
    const list = h.page.locator(".group-list");
    const before = await list.evaluate((e) => ({ bar: e.offsetWidth - e.clientWidth, room: e.scrollHeight - e.clientHeight }));
    assert.equal(before.bar, 0);
    assert.ok(before.room > 0, "the list overflows");
    const box = await list.boundingBox();
    await h.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await h.page.mouse.wheel(0, 100_000);
    await h.page.waitForFunction(() => {
      const e = document.querySelector(".group-list");
      return e.scrollTop + e.clientHeight >= e.scrollHeight - 1;
    });
    const after = await h.page.evaluate(() => ({
      groups: document.querySelector(".groups").scrollTop,
      content: document.querySelector(".content").scrollTop,
      page: document.scrollingElement.scrollTop,
      behaviour: getComputedStyle(document.querySelector(".group-list")).overscrollBehaviorY,
    }));
    assert.deepEqual(after, { groups: 0, content: 0, page: 0, behaviour: "contain" });
  });
});

describe("narrow windows", () => {
  let h;
  before(async () => {
    h = await startPage({ config: documentFor, viewport: { width: 640, height: 560 } });
  });
  after(() => h.close());

  test("at 660px or less the category column is 118px and the search box takes the row", async () => {
    assert.equal((await h.page.locator(".groups").boundingBox()).width, 118);
    const head = await h.page.locator(".panel-head").boundingBox();
    const search = await h.page.locator("#searchBox").boundingBox();
    assert.equal(Math.round(search.width), Math.round(head.width - 16));
    assert.equal(await h.page.locator(".toolbar").evaluate((e) => getComputedStyle(e).flexWrap), "wrap");
  });

  test("at 760px or less the about panel stacks its parts and its addresses", async () => {
    await clickThen(h, "#aboutBtn", "save_config");
    const boxes = await h.page.evaluate(() =>
      [".about-brand", ".about-copy", ".about-actions"].map((s) => document.querySelector(s).getBoundingClientRect().top),
    );
    assert.ok(boxes[0] < boxes[1] && boxes[1] < boxes[2], JSON.stringify(boxes));
    const links = await h.page.locator(".about-links span").evaluateAll((spans) => spans.map((s) => s.getBoundingClientRect().top));
    assert.ok(links[0] < links[1], JSON.stringify(links));
    await h.screenshot("page-narrow-about");
  });

  test("the folder field takes a whole row of the settings grid", async () => {
    await clickThen(h, "#settingsBtn", "save_config");
    const field = await h.page.locator("#storageDirInput").boundingBox();
    const grid = await h.page.locator(".settings-grid").boundingBox();
    const browse = await h.page.locator("#browseStorageBtn").boundingBox();
    assert.equal(Math.round(field.width), Math.round(grid.width));
    assert.ok(browse.y >= field.y + field.height);
  });
});

// Everything the window holds, measured in the page: controls that leave the window or are cut
// by a clipping box around them, button texts cut inside their own box, the hint line, the
// toolbar and the rows of the item panel.
function measureFit(page) {
  return page.evaluate(() => {
    const box = (element) => element.getBoundingClientRect();
    const within = (inner, outer, vertical = true) =>
      inner.left >= outer.left - 0.5 &&
      inner.right <= outer.right + 0.5 &&
      (!vertical || (inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5));
    const name = (element) => element.id || `${element.closest("[data-item-id]")?.dataset.itemId ?? ""} ${element.textContent.trim()}`;
    const windowBox = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    const toolbar = document.querySelector(".toolbar");
    const outside = [];
    const clipped = [];
    for (const control of document.querySelectorAll("#app button, #app input")) {
      // The toolbar cuts what does not fit at its right edge; it is measured on its own below.
      if (toolbar.contains(control)) continue;
      // The two lists scroll up and down: only their width has to hold what they show.
      const scrolled = control.closest(".items, .group-list");
      if (!within(box(control), windowBox, !scrolled)) outside.push(name(control));
      for (let around = control.parentElement; around && around.id !== "app"; around = around.parentElement) {
        if (getComputedStyle(around).overflowX === "visible") continue;
        if (!within(box(control), box(around), false)) clipped.push(`${name(control)} in .${around.classList[0]}`);
      }
    }
    const cut = [...document.querySelectorAll("#app button")].filter((b) => b.scrollWidth > b.clientWidth).map(name);
    const hint = document.querySelector(".panel-head p");
    const hintStyle = getComputedStyle(hint);
    const toolbarControls = [...toolbar.querySelectorAll("button, input")].map(box);
    // A button whose text stays on one line is no higher than one line of it.
    const oneLine = (button) => {
      const style = getComputedStyle(button);
      const line = ["paddingTop", "paddingBottom", "borderTopWidth", "borderBottomWidth"].reduce((sum, key) => sum + parseFloat(style[key]), parseFloat(style.lineHeight));
      return box(button).height <= Math.max(line, parseFloat(style.minHeight)) + 0.5;
    };
    const rows = [".toolbar", ".settings-panel, .about-panel", ".panel-head", ".items"]
      .map((selector) => document.querySelector(selector))
      .filter(Boolean)
      .map(box);
    const panel = box(document.querySelector(".panel"));
    const head = document.querySelector(".panel-head");
    const headStyle = getComputedStyle(head);
    const headContent =
      Math.max(...[...head.children].map((child) => box(child).height)) +
      parseFloat(headStyle.paddingTop) + parseFloat(headStyle.paddingBottom) + parseFloat(headStyle.borderBottomWidth);
    const actionTops = [...document.querySelector(".item-actions").children].map((b) => Math.round(box(b).top));
    return {
      outside,
      clipped,
      cut,
      hint: {
        truncated: hint.scrollWidth > hint.clientWidth,
        look: [hintStyle.whiteSpace, hintStyle.textOverflow, hintStyle.overflowX],
        inHeading: within(box(hint), box(document.querySelector(".panel-head"))),
      },
      toolbar: {
        inWindow: within(box(toolbar), windowBox),
        oneRow: Math.max(...toolbarControls.map((b) => b.top)) < Math.min(...toolbarControls.map((b) => b.bottom)),
        textsOnOneLine: [...toolbar.querySelectorAll("button")].every(oneLine),
        clips: getComputedStyle(toolbar).overflowX,
        firstWhole: within(toolbarControls[0], box(toolbar)),
      },
      // Each row starts where the one above ends, and the item grid reaches the panel's bottom.
      stacked: rows.every((row, i) => i === 0 || Math.abs(row.top - rows[i - 1].bottom) < 1) && Math.abs(rows.at(-1).bottom - panel.bottom) < 1,
      rowCount: rows.length,
      headFitsContent: Math.abs(box(head).height - headContent) < 1,
      listAboveTools: box(document.querySelector(".group-list")).bottom <= box(document.querySelector(".group-tools")).top + 0.5,
      actionRows: new Set(actionTops).size,
    };
  });
}

describe("every window size the program allows", () => {
  let h;
  before(async () => {
    h = await startPage({ config: documentFor });
  });
  after(() => h.close());

  const sizes = [
    // width, height, hint cut to an ellipsis
    [700, 410, true],
    [760, 598, true],
    [990, 598, false],
    [1280, 800, false],
  ];
  const panels = [
    ["no panel", null, 3],
    ["Settings open", "settingsBtn", 4],
    ["About open", "aboutBtn", 4],
  ];
  for (const [width, height, hintCut] of sizes) {
    for (const [label, button, rowCount] of panels) {
      test(`${width} × ${height}, ${label}: everything in the window, whole, on its row`, async () => {
        await h.page.setViewportSize({ width, height });
        if (button) {
          await clickThen(h, `#${button}`, "save_config");
        }
        try {
          const fit = await measureFit(h.page);
          await h.screenshot(`page-fit-${width}x${height}-${button ? button.replace("Btn", "") : "none"}`);
          assert.deepEqual(fit.outside, [], "controls outside the window");
          assert.deepEqual(fit.clipped, [], "controls cut by the box around them");
          assert.deepEqual(fit.cut, [], "button texts cut");
          assert.deepEqual(fit.hint, { truncated: hintCut, look: ["nowrap", "ellipsis", "hidden"], inHeading: true });
          assert.deepEqual(fit.toolbar, { inWindow: true, oneRow: true, textsOnOneLine: true, clips: "hidden", firstWhole: true });
          assert.equal(fit.rowCount, rowCount);
          assert.equal(fit.stacked, true, "the panel's rows follow one another");
          assert.equal(fit.headFitsContent, true, "the heading's row is as high as the heading");
          assert.equal(fit.listAboveTools, true, "the category list ends above its tools");
          if (width === 990) assert.equal(fit.actionRows, 1, "the six card buttons in one row");
        } finally {
          if (button) {
            await clickThen(h, `#${button}`, "save_config");
          }
        }
      });
    }
  }
});
