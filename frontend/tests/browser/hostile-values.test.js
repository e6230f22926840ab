// Labels, category names and targets that the repair keeps as loaded although they are no text:
// every view, prompt, status line, search, sync and storage change takes the page's text of them,
// nothing throws, and the values are written back as they were loaded.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { startPage } from "../harness.js";
import { click, clickThen, clickToDialog, expectStatus, lastDialog, exists, centreOf } from "./actions-steps.js";

// A value as JSON holds it, and the text the page makes of it ("" where it cannot make one).
const VALUES = [
  ["toString a number", { toString: 1 }, ""],
  ["toString null", { toString: null }, ""],
  ["toString and valueOf numbers", { toString: 1, valueOf: 1 }, ""],
  ["valueOf only", { valueOf: 1 }, "[object Object]"],
  ["a list holding one", [{ toString: 1 }], ""],
  ["a nested list", [1, [2, "three"]], "1,2,three"],
  ["a nested object", { a: { b: [1] } }, "[object Object]"],
  ["a number", 42, "42"],
  ["true", true, "true"],
  ["null", null, ""],
];

// Where the native side keeps a category's files: the folder-safe name, "General" when empty.
const folderOf = (text) => text.replace(/["*/:<>?\\|]/g, "_").trim().replace(/^\.+|\.+$/g, "") || "General";

describe("values that are no text", () => {
  let h;
  let loaded;
  const errors = () => [
    ...h.pageErrors,
    ...h.consoleMessages.filter((m) => m.type === "error" || /TypeError/.test(m.text)).map((m) => m.text),
  ];

  before(async () => {
    h = await startPage({
      config: async (dirs) => {
        const groups = [];
        for (const [index, [, value, text]] of VALUES.entries()) {
          const file = path.join(dirs.storage, folderOf(text), `stored-${index}.txt`);
          await fs.mkdir(path.dirname(file), { recursive: true });
          await fs.writeFile(file, String(index));
          groups.push({
            id: `g${index}`,
            name: value,
            items: [
              { id: `label${index}`, label: value, type: "file", target: file, stored: true },
              { id: `target${index}`, label: `target ${index}`, type: "file", target: value, stored: false },
            ],
          });
        }
        loaded = { activeGroupId: "g0", groups, settings: { storageDir: dirs.storage } };
        return JSON.stringify(loaded);
      },
    });
  });
  after(() => h.close());

  test("the first render and the start's sync go through", async () => {
    assert.deepEqual(errors(), []);
    assert.equal(await h.page.locator(".group").count(), VALUES.length);
    const names = await h.page.locator(".group .group-name").allTextContents();
    assert.deepEqual(names, VALUES.map(([, , text]) => text));
  });

  for (const [index, [name, , text]] of VALUES.entries()) {
    test(`${name}: views, search, prompts and opening take its text`, async () => {
      const card = `[data-item-id="label${index}"]`;
      await clickThen(h, `[data-group-id="g${index}"]`, "save_config");
      assert.equal(await h.page.locator(".panel-head h1").textContent(), text);
      assert.equal(await h.page.locator(`${card} strong`).evaluate((e) => e.firstChild.textContent), `${text} `);

      // Search: the label's text finds it; a query that is in no text shows no card.
      // Each input redraws within its own event.
      await h.page.locator("#searchBox").pressSequentially(text === "" ? "stored" : text);
      assert.equal(await h.page.locator(card).count(), 1);
      await h.page.locator("#searchBox").fill("no such text");
      assert.equal(await h.page.locator(".items .item").count(), 0);
      await h.page.locator("#searchBox").fill("");

      // The prompts and confirmations that show the label, the name and the target.
      await clickToDialog(h, `${card} [data-rename-id]`, false);
      assert.deepEqual([lastDialog(h).message, lastDialog(h).defaultValue], ["Rename item:", text]);
      await clickToDialog(h, `${card} [data-remove-id]`, false);
      assert.equal(lastDialog(h).message, `Remove "${text}" from Parvela? This does not delete the stored file/folder.`);
      await clickToDialog(h, `[data-item-id="target${index}"] [data-move-id]`, false);
      assert.ok(lastDialog(h).message.includes(`\n${index + 1}. ${text}\n`), lastDialog(h).message);
      const menu = h.dialogs.length + 1;
      h.answerDialogs("5", false);
      await h.page.click(`[data-item-id="target${index}"]`, { button: "right" });
      await h.dialog(menu + 1);
      assert.deepEqual([lastDialog(h).message, lastDialog(h).defaultValue], ["Edit target:", text]);
      await clickToDialog(h, "#renameGroupBtn", false);
      assert.deepEqual([lastDialog(h).message, lastDialog(h).defaultValue], ["Rename group:", text]);
      await clickToDialog(h, "#deleteGroupBtn", false);
      assert.equal(lastDialog(h).message, `Delete group "${text}"? Items remain wherever they are stored on disk.`);

      // Opening names the item by its label's text, or by its target when that is empty.
      await h.page.dblclick(`${card} .item-main`);
      const file = path.join(h.dirs.storage, folderOf(text), `stored-${index}.txt`);
      await expectStatus(h, `Opened ${text || file}.`);

      assert.deepEqual(errors(), []);
    });
  }

  test("nothing the page did not change is lost on the next save", async () => {
    const saves = h.callsOf("save_config").length;
    await clickThen(h, '[data-group-id="g3"]', "save_config");
    assert.equal(h.callsOf("save_config").length, saves + 1);
    // The repair works out every type afresh; everything else stays as loaded.
    const untyped = (groups) => groups.map((g) => ({ ...g, items: g.items.map(({ type, ...rest }) => rest) }));
    const ours = (await h.readConfig()).groups.filter((g) => loaded.groups.some((l) => l.id === g.id));
    assert.deepEqual(untyped(ours), untyped(JSON.parse(JSON.stringify(loaded.groups))));
  });

  test("a sync goes through, and finds every stored file listed", async () => {
    await click(h, "#syncTopBtn");
    await expectStatus(h, "Storage scan complete. No changes found.");
    assert.deepEqual(errors(), []);
  });

  test("moving an item to a category so named sends the name's text and says so", async () => {
    const index = VALUES.findIndex(([, value]) => value === 42);
    await clickThen(h, '[data-group-id="g0"]', "save_config");
    await click(h, '[data-item-id="label0"] [data-move-id]', String(index + 1));
    await expectStatus(h, "Moved  to 42.");
    assert.ok(await exists(path.join(h.dirs.storage, "42", "stored-0.txt")));
    assert.deepEqual(errors(), []);
  });

  test("a card dragged by the pointer shows its label's text, and the drop moves it", async () => {
    await clickThen(h, '[data-group-id="g1"]', "save_config");
    const from = await centreOf(h, '[data-item-id="label1"] .item-main');
    const to = await centreOf(h, '[data-group-id="g8"]');
    await h.page.mouse.move(from.x, from.y);
    await h.page.mouse.down();
    await h.page.mouse.move(from.x + 20, from.y + 20, { steps: 3 });
    assert.equal(await h.page.locator("#internalDragGhost").textContent(), "Move item");
    await h.page.mouse.move(to.x, to.y, { steps: 3 });
    assert.equal(await h.page.locator("#statusText").textContent(), "Release to move item to true.");
    await h.page.mouse.up();
    await expectStatus(h, "Moved  to true.");
    assert.ok(await exists(path.join(h.dirs.storage, "true", "stored-1.txt")));
    assert.deepEqual(errors(), []);
  });

  test("a drop onto a category so named adds the file to the folder of the name's text", async () => {
    await clickThen(h, '[data-group-id="g2"]', "save_config");
    const dropped = path.join(h.dirs.root, "outside", "dropped.txt");
    await fs.mkdir(path.dirname(dropped), { recursive: true });
    await fs.writeFile(dropped, "d");
    await h.emit("parvela-files-dropped", { paths: [dropped] });
    await expectStatus(h, "1 item moved into  storage.");
    assert.ok(await exists(path.join(h.dirs.storage, "General", "dropped.txt")));
    assert.deepEqual(errors(), []);
  });

  test("a storage-folder change moves each item into the folder of its category's text", async () => {
    const next = path.join(h.dirs.root, "next");
    await clickThen(h, "#settingsBtn", "save_config");
    await h.page.locator("#storageDirInput").fill(next);
    await click(h, "#saveSettingsBtn");
    await expectStatus(h, `Storage changed. Moved ${VALUES.length + 1} managed items. Shell icons stayed in default cache.`);
    const folderNow = { 0: "42", 1: "true" };
    for (const [index, [, , text]] of VALUES.entries()) {
      const file = path.join(next, folderNow[index] ?? folderOf(text), `stored-${index}.txt`);
      assert.ok(await exists(file), file);
    }
    assert.ok(await exists(path.join(next, "General", "dropped.txt")));
    assert.deepEqual(errors(), []);
  });
});
