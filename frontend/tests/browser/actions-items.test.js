// The item operations (move, rename, edit, menu, remove, open, reveal, folder buttons, Top,
// export and move out) through the page's own buttons and menus, on real files.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { startPage } from "../harness.js";
import { status, expectStatus, click, lastDialog, group, makeFile, exists } from "./actions-steps.js";

describe("item operations", () => {
  let h;
  let file;
  before(async () => {
    h = await startPage();
    file = await makeFile(h, "notes.txt", "n");
    await click(h, '[data-group-id="files"]');
    await click(h, "#addUrlBtn", file, true); // linked, not stored
    await click(h, "#addUrlBtn", "https://example.net/", "Example");
  });
  after(() => h.close());

  const card = async (label) => {
    const items = (await group(h, (await h.readConfig()).activeGroupId)).items;
    const item = items.find((i) => i.label === label);
    return `[data-item-id="${item.id}"]`;
  };

  test("Move lists every category; the own one and bad answers do nothing", async () => {
    const before = await h.readConfigText();
    await click(h, `${await card("Example")} [data-move-id]`, "2");
    const menu = lastDialog(h);
    assert.equal(menu.message, "Move to group:\n\n1. System\n2. Files\n3. Apps\n4. Web\n5. Projects\n\nEnter number:");
    assert.equal(menu.defaultValue, "1");
    await click(h, `${await card("Example")} [data-move-id]`, "9");
    assert.equal(await h.readConfigText(), before);
  });

  test("moving a web item touches no file and keeps its stored value", async () => {
    await click(h, `${await card("Example")} [data-move-id]`, " 4 ");
    const moved = (await group(h, "web")).items.at(-1);
    assert.deepEqual([moved.label, moved.target, moved.stored], ["Example", "https://example.net/", false]);
    await expectStatus(h, "Moved Example to Web.");
    assert.equal((await h.readConfig()).activeGroupId, "web");
    await click(h, '[data-group-id="files"]');
  });

  test("moving a linked local file moves it into the new category's storage", async () => {
    const id = (await group(h, "files")).items.find((i) => i.label === "notes.txt").id;
    await click(h, `[data-item-id="${id}"] [data-move-id]`, "3");
    const moved = (await group(h, "apps")).items.find((i) => i.id === id);
    const stored = path.join(h.dirs.storage, "Apps", "notes.txt");
    assert.deepEqual([moved.target, moved.stored, moved.type], [stored, true, "file"]);
    assert.equal(await fs.readFile(stored, "utf8"), "n");
    assert.equal(await exists(file), false);
    assert.equal((await group(h, "files")).items.some((i) => i.id === id), false);
    assert.equal(await h.page.locator(`[data-item-id="${id}"].selected`).count(), 1);
  });

  test("moving an item whose file is gone shows the move's error and changes nothing", async () => {
    const config = await h.readConfig();
    const item = config.groups.find((g) => g.id === "apps").items.at(-1);
    await fs.rm(item.target);
    const before = await h.readConfigText();
    await click(h, `[data-item-id="${item.id}"] [data-move-id]`, "5");
    assert.ok(lastDialog(h).message.startsWith('Could not move "notes.txt" into Projects storage:\n'), lastDialog(h).message);
    assert.equal(await h.readConfigText(), before);
  });

  test("Rename and Edit Target change the item, not the file; a target in storage becomes stored", async () => {
    const item = (await group(h, "apps")).items.at(-1);
    const selector = `[data-item-id="${item.id}"]`;
    await click(h, `${selector} [data-rename-id]`, "  My notes ");
    assert.equal(lastDialog(h).defaultValue, "notes.txt");
    assert.equal((await group(h, "apps")).items.at(-1).label, "My notes");

    // Through the item menu, entry 5.
    h.answerDialogs("5", " /elsewhere/x.tar ");
    await h.page.click(selector, { button: "right" });
    await h.settle();
    let edited = (await group(h, "apps")).items.at(-1);
    assert.deepEqual([edited.target, edited.type, edited.stored], ["/elsewhere/x.tar", "file", true]);

    await click(h, "#addUrlBtn", "/tmp/linked-elsewhere", "Linked");
    const linked = (await group(h, "apps")).items.at(-1);
    const inside = path.join(h.dirs.storage, "Apps", "later.txt");
    h.answerDialogs("5", inside);
    await h.page.click(`[data-item-id="${linked.id}"]`, { button: "right" });
    await h.settle();
    edited = (await group(h, "apps")).items.at(-1);
    assert.deepEqual([edited.target, edited.stored], [inside, true]);
  });

  test("the item menu compares its answer as typed", async () => {
    const before = await h.readConfigText();
    const item = (await group(h, "apps")).items.at(-1);
    for (const answer of [" 1", "01", "11", false]) {
      h.answerDialogs(answer);
      await h.page.click(`[data-item-id="${item.id}"]`, { button: "right" });
      await h.settle();
    }
    const menu = lastDialog(h);
    assert.ok(menu.message.startsWith("Item menu:\n1. Open / Run\n2. Rename\n"), menu.message);
    assert.ok(menu.message.endsWith("\n10. Remove\n\nEnter number:"), menu.message);
    assert.equal(await h.readConfigText(), before);
    assert.equal(h.callsOf("launch_target").length, 0);
  });

  test("a right-click outside every card is left to the webview", async () => {
    const count = h.dialogs.length;
    await h.page.click(".groups-title", { button: "right" });
    await h.settle();
    assert.equal(h.dialogs.length, count);
  });

  test("Remove asks, then takes the entry out and leaves the file", async () => {
    const kept = await makeFile(h, "kept.txt");
    await h.page.locator("#quickAddInput").fill(kept);
    await click(h, "#quickAddBtn");
    const item = (await group(h, "apps")).items.at(-1);
    await click(h, `[data-item-id="${item.id}"] [data-remove-id]`, false);
    assert.equal(lastDialog(h).message, 'Remove "kept.txt" from Parvela? This does not delete the stored file/folder.');
    assert.ok((await group(h, "apps")).items.some((i) => i.id === item.id));
    await click(h, `[data-item-id="${item.id}"] [data-remove-id]`, true);
    assert.equal((await group(h, "apps")).items.some((i) => i.id === item.id), false);
    assert.ok(await exists(item.target));
  });
});

describe("opening, revealing and the folder buttons", () => {
  let h;
  before(async () => {
    h = await startPage();
  });
  after(() => h.close());

  test("a double-click opens the item; a failure shows in the status and an alert", async () => {
    await click(h, '[data-group-id="web"]');
    const label = (await group(h, "web")).items[0].label;
    await h.page.dblclick(".item .item-main");
    await h.settle();
    await expectStatus(h, `Opened ${label}.`);
    assert.equal(h.callsOf("launch_target").at(-1).args.target, (await group(h, "web")).items[0].target);

    h.failCommand("launch_target", "no handler for it");
    await h.page.dblclick(".item .item-main");
    await h.settle();
    await expectStatus(h, `Could not open ${label}.`);
    const target = (await group(h, "web")).items[0].target;
    assert.equal(lastDialog(h).message, `Could not open:\n${target}\n\nno handler for it`);
    h.failCommand("launch_target", null);
  });

  test("Show reveals the target; a failed reveal is reported", async () => {
    await click(h, ".item [data-reveal-id]");
    assert.equal(h.callsOf("reveal_target").at(-1).args.target, (await group(h, "web")).items[0].target);
    assert.equal(h.callsOf("reveal_target").at(-1).error, undefined);
    h.failCommand("reveal_target", "no file manager");
    await click(h, ".item [data-reveal-id]");
    assert.equal(lastDialog(h).message, "Could not reveal item:\nno file manager");
    h.failCommand("reveal_target", null);
  });

  test("the Storage and Config Folder buttons show a failure as the error alone", async () => {
    await click(h, "#storageBtn");
    assert.equal(h.callsOf("open_storage_folder").at(-1).args.storageDir, h.dirs.storage);
    h.failCommand("open_storage_folder", "storage says no");
    await click(h, "#storageBtn");
    assert.equal(lastDialog(h).message, "storage says no");
    await click(h, "#settingsBtn");
    h.failCommand("open_config_folder", "config says no");
    await click(h, "#configBtn");
    assert.equal(lastDialog(h).message, "config says no");
  });

  test("Top flips the setting, tells the window and shows it", async () => {
    await click(h, "#topBtn");
    assert.equal((await h.readConfig()).settings.alwaysOnTop, true);
    assert.deepEqual(h.callsOf("set_always_on_top").at(-1).args, { enabled: true });
    assert.equal(await h.page.locator("#topBtn.active").count(), 1);
    await click(h, "#topBtn");
    assert.equal((await h.readConfig()).settings.alwaysOnTop, false);
  });
});

describe("export and move out", () => {
  let h;
  let scratch;
  before(async () => {
    scratch = await fs.mkdtemp(path.join(os.tmpdir(), "parvela-out-"));
    h = await startPage({ picks: [scratch, null] });
    await click(h, '[data-group-id="files"]');
    await h.page.locator("#quickAddInput").fill(await makeFile(h, "paper.txt", "p"));
    await click(h, "#quickAddBtn");
  });
  after(async () => {
    await h.close();
    await fs.rm(scratch, { recursive: true, force: true });
  });

  test("Export copies to the Desktop and changes nothing in the list", async () => {
    const before = await h.readConfigText();
    await click(h, ".item [data-export-id]", "1");
    assert.equal(lastDialog(h).message, "Export copy:\n1. Desktop\n2. Choose folder...\n\nEnter number:");
    const copy = path.join(h.dirs.desktop, "paper.txt");
    assert.equal(await fs.readFile(copy, "utf8"), "p");
    await expectStatus(h, `Exported paper.txt to ${copy}`);
    assert.equal(await h.readConfigText(), before);
    // A second export gets a free name; the first copy stays.
    h.answerDialogs("8");
    await h.page.click(".item", { button: "right" });
    await h.settle();
    assert.equal(await fs.readFile(path.join(h.dirs.desktop, "paper (2).txt"), "utf8"), "p");
  });

  test("exporting a shell location fails with the copy's error", async () => {
    await click(h, '[data-group-id="system"]');
    await click(h, ".item [data-export-id]", "1");
    assert.ok(lastDialog(h).message.startsWith("Could not export item:\n"), lastDialog(h).message);
    await click(h, '[data-group-id="files"]');
  });

  test("Out to a chosen folder moves the file and drops the entry; a cancelled dialog does nothing", async () => {
    const item = (await group(h, "files")).items.at(-1);
    await click(h, `[data-item-id="${item.id}"] [data-putback-id]`, " 2 ");
    const moved = path.join(scratch, "paper.txt");
    assert.equal(await fs.readFile(moved, "utf8"), "p");
    assert.equal(await exists(item.target), false);
    assert.equal((await group(h, "files")).items.some((i) => i.id === item.id), false);
    await expectStatus(h, `Moved paper.txt out to ${moved}`);

    await click(h, "#addUrlBtn", moved, true);
    const before = await h.readConfigText();
    await click(h, ".item [data-putback-id]", "2"); // the picker answers null
    await click(h, ".item [data-putback-id]", "3");
    assert.equal(await h.readConfigText(), before);
    assert.ok(await exists(moved));
  });

  test("Out of an item whose file is gone fails and keeps the entry", async () => {
    const item = (await group(h, "files")).items.at(-1);
    await fs.rm(item.target);
    await click(h, `[data-item-id="${item.id}"] [data-putback-id]`, "1");
    assert.ok(lastDialog(h).message.startsWith("Could not move item out:\n"), lastDialog(h).message);
    assert.ok((await group(h, "files")).items.some((i) => i.id === item.id));
  });
});
