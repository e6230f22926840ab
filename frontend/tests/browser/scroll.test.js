// The item grid and the category list keep their place across the page's whole redraws: what is
// under the pointer before a change is still there after it, so a double-click in a scrolled list
// opens the card that was clicked. Real pointer events, real stored files.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { DROPPED, expectStatus, startReady, clickThen, makeFile } from "./actions-steps.js";

const FILES = 31;

async function filesDocument(dirs) {
  const folder = path.join(dirs.storage, "Files");
  await fs.mkdir(folder, { recursive: true });
  const items = [];
  for (let i = 1; i <= FILES; i++) {
    const name = `file-${i}.txt`;
    await fs.writeFile(path.join(folder, name), name);
    items.push({ id: `f${i}`, label: name, type: "file", target: path.join(folder, name), stored: true });
  }
  const others = items.map((item) => ({ ...item, id: `o${item.id}`, target: `/elsewhere/${item.label}`, stored: false }));
  const groups = [{ id: "files", name: "Files", items }, { id: "other", name: "Other", items: others }];
  for (let i = 0; i < 30; i++) groups.push({ id: `g${i}`, name: `Category ${i}`, items: [] });
  return JSON.stringify({ activeGroupId: "files", groups, settings: { storageDir: dirs.storage } });
}

// Scrolls a list to a share of its room (0 top, 1 end) and answers the point in the middle of the
// whole card or category nearest the list's visible middle (at the end: its bottom), with its id.
function scrollAndPick(h, listSelector, entrySelector, idAttribute, share) {
  return h.page.evaluate(
    ([listSelector, entrySelector, idAttribute, share]) => {
      const list = document.querySelector(listSelector);
      list.scrollTop = Math.round((list.scrollHeight - list.clientHeight) * share);
      const view = list.getBoundingClientRect();
      const aim = share === 1 ? view.bottom : view.top + view.height / 2;
      const distance = ({ box }) => Math.abs((box.top + box.bottom) / 2 - aim);
      const { entry, box } = [...list.querySelectorAll(entrySelector)]
        .map((entry) => ({ entry, box: entry.getBoundingClientRect() }))
        .filter(({ box }) => box.top >= view.top && box.bottom <= view.bottom)
        .reduce((best, next) => (distance(next) < distance(best) ? next : best));
      return {
        x: box.left + Math.min(40, box.width / 2),
        y: box.top + Math.min(18, box.height / 2),
        id: entry.getAttribute(idAttribute),
        offset: list.scrollTop,
      };
    },
    [listSelector, entrySelector, idAttribute, share],
  );
}

function entryAt(h, point, idAttribute) {
  return h.page.evaluate(
    ([x, y, idAttribute]) => document.elementFromPoint(x, y)?.closest(`[${idAttribute}]`)?.getAttribute(idAttribute) ?? null,
    [point.x, point.y, idAttribute],
  );
}

const cardAt = (h, point) => entryAt(h, point, "data-item-id");
const labelOf = (h, id) => h.page.locator(`[data-item-id="${id}"] .item-text strong`).evaluate((e) => e.firstChild.textContent.trim());

describe("the item grid keeps its place", () => {
  let h;
  before(async () => {
    h = await startReady({ config: filesDocument, viewport: { width: 990, height: 598 } });
  });
  after(() => h.close());

  for (const [where, share] of [["middle", 0.5], ["end", 1]]) {
    test(`a double-click on a card in a list scrolled to its ${where} opens that card's item`, async () => {
      const picked = await scrollAndPick(h, ".items", ".item", "data-item-id", share);
      assert.ok(picked.offset > 0, "the list is scrolled");
      const label = await labelOf(h, picked.id);
      await h.page.mouse.move(picked.x, picked.y);
      await h.page.mouse.dblclick(picked.x, picked.y);
      await expectStatus(h, `Opened ${label}.`);
      assert.equal(h.callsOf("launch_target").at(-1).args.target, path.join(h.dirs.storage, "Files", label));
      assert.equal(await cardAt(h, picked), picked.id);
      assert.equal(await h.page.locator(".item.selected").getAttribute("data-item-id"), picked.id);
    });
  }

  // Each change is made with the pointer resting on the picked card; it must stay under it.
  const changes = [
    [
      "a click that selects it",
      async (picked) => {
        // A selection redraws within its click.
        await h.page.mouse.click(picked.x, picked.y);
        assert.equal(await h.page.locator(".item.selected").getAttribute("data-item-id"), picked.id);
      },
    ],
    [
      "renaming it",
      async (picked) => {
        h.answerDialogs("renamed.txt");
        const rename = await h.page.locator(`[data-item-id="${picked.id}"] [data-rename-id]`).boundingBox();
        const saves = h.callsOf("save_config").length + 1;
        await h.page.mouse.click(rename.x + rename.width / 2, rename.y + rename.height / 2);
        await h.answered("save_config", saves);
        assert.equal(await labelOf(h, picked.id), "renamed.txt");
        await h.page.mouse.move(picked.x, picked.y);
      },
    ],
    [
      "a sync that adds items",
      async () => {
        const before = await h.page.locator(".item").count();
        for (const name of ["new-a.txt", "new-b.txt", "new-c.txt", "new-d.txt"]) {
          await fs.writeFile(path.join(h.dirs.storage, "Files", `${Date.now()}-${name}`), name);
        }
        // The keyboard presses Sync, so the pointer stays where it is.
        await h.page.locator("#syncTopBtn").press("Enter");
        await expectStatus(h, "Storage sync complete: added 4.");
        assert.equal(await h.page.locator(".item").count(), before + 4);
      },
    ],
    [
      "a drop that adds an item",
      async () => {
        const before = await h.page.locator(".item").count();
        const file = await makeFile(h, `dropped-${Date.now()}.txt`);
        await h.emit(DROPPED, { paths: [file] });
        await expectStatus(h, "1 item moved into Files storage.");
        assert.equal(await h.page.locator(".item").count(), before + 1);
      },
    ],
  ];
  for (const [where, share] of [["middle", 0.5], ["end", 1]]) {
    for (const [change, make] of changes) {
      test(`in a list scrolled to its ${where}, ${change} keeps the card under the pointer`, async () => {
        const picked = await scrollAndPick(h, ".items", ".item", "data-item-id", share);
        assert.ok(picked.offset > 0, "the list is scrolled");
        await h.page.mouse.move(picked.x, picked.y);
        await make(picked);
        assert.equal(await cardAt(h, picked), picked.id);
      });
    }
  }
});

describe("the category list keeps its place", () => {
  let h;
  before(async () => {
    h = await startReady({ config: filesDocument, viewport: { width: 990, height: 598 } });
  });
  after(() => h.close());

  test("a click on a category in a list scrolled to its end keeps it under the pointer", async () => {
    const picked = await scrollAndPick(h, ".group-list", ".group", "data-group-id", 1);
    assert.ok(picked.offset > 0, "the list is scrolled");
    const saves = h.callsOf("save_config").length + 1;
    await h.page.mouse.click(picked.x, picked.y);
    await h.answered("save_config", saves);
    assert.equal(await entryAt(h, picked, "data-group-id"), picked.id);
    assert.equal(await h.page.locator(".group.active").getAttribute("data-group-id"), picked.id);
    assert.equal(await h.page.locator(".group-list").evaluate((e) => e.scrollTop), picked.offset);
  });

  test("a switch to another category starts its list at the top", async () => {
    await h.page.evaluate(() => {
      document.querySelector(".group-list").scrollTop = 0;
    });
    await clickThen(h, '[data-group-id="files"]', "save_config");
    const files = await scrollAndPick(h, ".items", ".item", "data-item-id", 1);
    assert.ok(files.offset > 0, "the list is scrolled");
    await clickThen(h, '[data-group-id="other"]', "save_config");
    assert.equal(await h.page.locator(".items").evaluate((e) => e.scrollTop), 0);
    assert.equal(await h.page.locator(".items .item").first().getAttribute("data-item-id"), "of1");
  });

  test("a double-click on a category in a list scrolled to its end renames that category", async () => {
    const picked = await scrollAndPick(h, ".group-list", ".group", "data-group-id", 1);
    const name = await h.page.locator(`[data-group-id="${picked.id}"] .group-name`).textContent();
    h.answerDialogs("Renamed");
    await h.page.mouse.dblclick(picked.x, picked.y);
    // The rename redraws after its save.
    await h.page.locator(`[data-group-id="${picked.id}"] .group-name`, { hasText: /^Renamed$/ }).waitFor();
    assert.equal(h.dialogs.at(-1).defaultValue, name);
    assert.equal(await h.page.locator(`[data-group-id="${picked.id}"] .group-name`).textContent(), "Renamed");
    assert.equal(await entryAt(h, picked, "data-group-id"), picked.id);
  });
});
