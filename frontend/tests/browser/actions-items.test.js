// The item operations (move, rename, edit, menu, remove, open, reveal, folder buttons, Top,
// export and move out) through the page's own buttons and menus, on real files.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { startPage } from "../harness.js";
import {
  status,
  expectStatus,
  click,
  clickThen,
  clickToDialog,
  lastDialog,
  group,
  makeFile,
  exists,
} from "./actions-steps.js";

// A right-click on the selector with the answers queued for the menu and what it opens; waits
// until the page has the count-th answer of cmd in all (what the entry changes is then in place).
async function menuThen(h, selector, cmd, ...answers) {
  const count = h.callsOf(cmd).length + 1;
  h.answerDialogs(...answers);
  await h.page.click(selector, { button: "right" });
  return h.answered(cmd, count);
}

describe("item operations", () => {
  let h;
  let file;
  before(async () => {
    h = await startPage();
    file = await makeFile(h, "notes.txt", "n");
    await clickThen(h, '[data-group-id="files"]', "save_config");
    await clickThen(h, "#addUrlBtn", "save_config", file, true); // linked, not stored
    await clickThen(h, "#addUrlBtn", "save_config", "https://example.net/", "Example");
  });
  after(() => h.close());

  const card = async (label) => {
    const items = (await group(h, (await h.readConfig()).activeGroupId)).items;
    const item = items.find((i) => i.label === label);
    return `[data-item-id="${item.id}"]`;
  };

  test("Move lists every category; the own one and bad answers do nothing", async () => {
    const before = await h.readConfigText();
    const saves = h.callsOf("save_config").length;
    await clickToDialog(h, `${await card("Example")} [data-move-id]`, "2");
    const menu = lastDialog(h);
    assert.equal(menu.message, "Move to group:\n\n1. System\n2. Files\n3. Apps\n4. Web\n5. Projects\n\nEnter number:");
    assert.equal(menu.defaultValue, "1");
    await clickToDialog(h, `${await card("Example")} [data-move-id]`, "9");
    // A click that is handled after both: nothing of theirs was saved before its own save.
    await clickThen(h, '[data-group-id="files"]', "save_config");
    assert.equal(h.callsOf("save_config").length, saves + 1);
    assert.equal(await h.readConfigText(), before);
  });

  test("moving a web item touches no file and keeps its stored value", async () => {
    await clickThen(h, `${await card("Example")} [data-move-id]`, "save_config", " 4 ");
    const moved = (await group(h, "web")).items.at(-1);
    assert.deepEqual([moved.label, moved.target, moved.stored], ["Example", "https://example.net/", false]);
    await expectStatus(h, "Moved Example to Web.");
    assert.equal((await h.readConfig()).activeGroupId, "web");
    await clickThen(h, '[data-group-id="files"]', "save_config");
  });

  test("moving a linked local file moves it into the new category's storage", async () => {
    const id = (await group(h, "files")).items.find((i) => i.label === "notes.txt").id;
    await clickThen(h, `[data-item-id="${id}"] [data-move-id]`, "save_config", "3");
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
    // The menu, then the alert of the failed move.
    const count = h.dialogs.length + 2;
    await click(h, `[data-item-id="${item.id}"] [data-move-id]`, "5");
    await h.dialog(count);
    assert.ok(lastDialog(h).message.startsWith('Could not move "notes.txt" into Projects storage:\n'), lastDialog(h).message);
    assert.equal(await h.readConfigText(), before);
  });

  test("Rename and Edit Target change the item, not the file; a target in storage becomes stored", async () => {
    const item = (await group(h, "apps")).items.at(-1);
    const selector = `[data-item-id="${item.id}"]`;
    await clickThen(h, `${selector} [data-rename-id]`, "save_config", "  My notes ");
    assert.equal(lastDialog(h).defaultValue, "notes.txt");
    assert.equal((await group(h, "apps")).items.at(-1).label, "My notes");

    // Through the item menu, entry 5.
    await menuThen(h, selector, "save_config", "5", " /elsewhere/x.tar ");
    let edited = (await group(h, "apps")).items.at(-1);
    assert.deepEqual([edited.target, edited.type, edited.stored], ["/elsewhere/x.tar", "file", true]);

    await clickThen(h, "#addUrlBtn", "save_config", "/tmp/linked-elsewhere", "Linked");
    const linked = (await group(h, "apps")).items.at(-1);
    const inside = path.join(h.dirs.storage, "Apps", "later.txt");
    await menuThen(h, `[data-item-id="${linked.id}"]`, "save_config", "5", inside);
    edited = (await group(h, "apps")).items.at(-1);
    assert.deepEqual([edited.target, edited.stored], [inside, true]);
  });

  test("the item menu compares its answer as typed", async () => {
    const before = await h.readConfigText();
    const item = (await group(h, "apps")).items.at(-1);
    const saves = h.callsOf("save_config").length;
    for (const answer of [" 1", "01", "11", false]) {
      const count = h.dialogs.length + 1;
      h.answerDialogs(answer);
      await h.page.click(`[data-item-id="${item.id}"]`, { button: "right" });
      await h.dialog(count);
    }
    const menu = lastDialog(h);
    assert.ok(menu.message.startsWith("Item menu:\n1. Open / Run\n2. Rename\n"), menu.message);
    assert.ok(menu.message.endsWith("\n10. Remove\n\nEnter number:"), menu.message);
    // Handled after the four: what they started would have called before its save.
    await clickThen(h, '[data-group-id="apps"]', "save_config");
    assert.equal(h.callsOf("save_config").length, saves + 1);
    assert.equal(await h.readConfigText(), before);
    assert.equal(h.callsOf("launch_target").length, 0);
  });

  test("a right-click outside every card is left to the webview", async () => {
    const count = h.dialogs.length;
    await h.page.click(".groups-title", { button: "right" });
    // The right-click's handler has run once a later click's dialog shows.
    await clickToDialog(h, "#addGroupBtn", false);
    assert.equal(h.dialogs.length, count + 1);
    assert.equal(lastDialog(h).message, "New group name:");
  });

  test("Remove asks, then takes the entry out and leaves the file", async () => {
    const kept = await makeFile(h, "kept.txt");
    await h.page.locator("#quickAddInput").fill(kept);
    await click(h, "#quickAddBtn");
    await expectStatus(h, "Added kept.txt to Apps.");
    const item = (await group(h, "apps")).items.at(-1);
    const saves = h.callsOf("save_config").length;
    await clickToDialog(h, `[data-item-id="${item.id}"] [data-remove-id]`, false);
    assert.equal(lastDialog(h).message, 'Remove "kept.txt" from Parvela? This does not delete the stored file/folder.');
    await clickThen(h, `[data-item-id="${item.id}"] [data-remove-id]`, "save_config", true);
    assert.equal(h.callsOf("save_config").length, saves + 1);
    assert.equal((await group(h, "apps")).items.some((i) => i.id === item.id), false);
    assert.ok(await exists(item.target));
  });
});

describe("a target whose name ends in a blank", () => {
  test("Edit Target given back unchanged keeps the blank; a typed answer is trimmed as before", async () => {
    const scratch = await fs.mkdtemp(path.join(os.tmpdir(), "parvela-blank-"));
    const blank = path.join(scratch, "notes ");
    await fs.writeFile(blank, "the one with the blank");
    await fs.writeFile(path.join(scratch, "notes"), "the other one");
    const item = { id: "b1", label: "notes ", type: "file", target: blank, stored: false };
    const h = await startPage({
      config: JSON.stringify({ activeGroupId: "one", groups: [{ id: "one", name: "One", items: [item] }], settings: {} }),
    });
    try {
      await menuThen(h, '[data-item-id="b1"]', "save_config", "5", true);
      assert.equal(lastDialog(h).defaultValue, blank);
      assert.equal((await group(h, "one")).items[0].target, blank);
      await menuThen(h, '[data-item-id="b1"]', "save_config", "5", `  ${path.join(scratch, "other.txt")}  `);
      assert.equal((await group(h, "one")).items[0].target, path.join(scratch, "other.txt"));
    } finally {
      await h.close();
      await fs.rm(scratch, { recursive: true, force: true });
    }
  });

  test("native: Out moves `report.txt ` into the chosen folder `Out `, which stays the one used", async () => {
    const scratch = await fs.mkdtemp(path.join(os.tmpdir(), "parvela-blank-out-"));
    const source = path.join(scratch, "report.txt ");
    const out = path.join(scratch, "Out ");
    await fs.writeFile(source, "r");
    await fs.mkdir(out);
    const item = { id: "r1", label: "report.txt ", type: "file", target: source, stored: false };
    const h = await startPage({
      config: JSON.stringify({ activeGroupId: "one", groups: [{ id: "one", name: "One", items: [item] }], settings: {} }),
      picks: [out],
    });
    try {
      const move = await clickThen(h, '[data-item-id="r1"] [data-putback-id]', "move_out_of_storage", "2");
      assert.deepEqual(move.args, { source, destinationDir: out });
      assert.equal(move.error, undefined);
      await expectStatus(h, `Moved report.txt  out to ${path.join(out, "report.txt ")}`);
      assert.equal(await fs.readFile(path.join(out, "report.txt "), "utf8"), "r");
      assert.equal(await exists(path.join(scratch, "Out")), false);
    } finally {
      await h.close();
      await fs.rm(scratch, { recursive: true, force: true });
    }
  });
});

describe("opening, revealing and the folder buttons", () => {
  let h;
  before(async () => {
    h = await startPage();
  });
  after(() => h.close());

  test("a double-click opens the item; a failure shows in the status and an alert", async () => {
    await clickThen(h, '[data-group-id="web"]', "save_config");
    const label = (await group(h, "web")).items[0].label;
    await h.page.dblclick(".item .item-main");
    await expectStatus(h, `Opened ${label}.`);
    assert.equal(h.callsOf("launch_target").at(-1).args.target, (await group(h, "web")).items[0].target);

    h.failCommand("launch_target", "no handler for it");
    await h.page.dblclick(".item .item-main");
    await expectStatus(h, `Could not open ${label}.`);
    await h.until(() => h.dialogs.find((d) => d.message.startsWith("Could not open:")), "the alert of the failed opening");
    const target = (await group(h, "web")).items[0].target;
    assert.equal(lastDialog(h).message, `Could not open:\n${target}\n\nno handler for it`);
    h.failCommand("launch_target", null);
  });

  test("Show reveals the target; a failed reveal is reported", async () => {
    await clickThen(h, ".item [data-reveal-id]", "reveal_target");
    assert.equal(h.callsOf("reveal_target").at(-1).args.target, (await group(h, "web")).items[0].target);
    assert.equal(h.callsOf("reveal_target").at(-1).error, undefined);
    h.failCommand("reveal_target", "no file manager");
    await clickToDialog(h, ".item [data-reveal-id]");
    assert.equal(lastDialog(h).message, "Could not reveal item:\nno file manager");
    h.failCommand("reveal_target", null);
  });

  test("the Storage and Config Folder buttons show a failure as the error alone", async () => {
    await clickThen(h, "#storageBtn", "open_storage_folder");
    assert.equal(h.callsOf("open_storage_folder").at(-1).args.storageDir, h.dirs.storage);
    h.failCommand("open_storage_folder", "storage says no");
    await clickToDialog(h, "#storageBtn");
    assert.equal(lastDialog(h).message, "storage says no");
    await clickThen(h, "#settingsBtn", "save_config");
    h.failCommand("open_config_folder", "config says no");
    await clickToDialog(h, "#configBtn");
    assert.equal(lastDialog(h).message, "config says no");
  });

  test("Top flips the setting, tells the window and shows it", async () => {
    await clickThen(h, "#topBtn", "save_config");
    assert.equal((await h.readConfig()).settings.alwaysOnTop, true);
    assert.deepEqual(h.callsOf("set_always_on_top").at(-1).args, { enabled: true });
    assert.equal(await h.page.locator("#topBtn.active").count(), 1);
    await clickThen(h, "#topBtn", "save_config");
    assert.equal((await h.readConfig()).settings.alwaysOnTop, false);
  });
});

describe("export and move out", () => {
  let h;
  let scratch;
  before(async () => {
    scratch = await fs.mkdtemp(path.join(os.tmpdir(), "parvela-out-"));
    h = await startPage({ picks: [scratch, null] });
    await clickThen(h, '[data-group-id="files"]', "save_config");
    await h.page.locator("#quickAddInput").fill(await makeFile(h, "paper.txt", "p"));
    await click(h, "#quickAddBtn");
    await h.statusReads("Added paper.txt to Files.");
  });
  after(async () => {
    await h.close();
    await fs.rm(scratch, { recursive: true, force: true });
  });

  test("Export copies to the Desktop and changes nothing in the list", async () => {
    const before = await h.readConfigText();
    await clickThen(h, ".item [data-export-id]", "copy_to_folder", "1");
    assert.equal(lastDialog(h).message, "Export copy:\n1. Desktop\n2. Choose folder...\n\nEnter number:");
    const copy = path.join(h.dirs.desktop, "paper.txt");
    assert.equal(await fs.readFile(copy, "utf8"), "p");
    await expectStatus(h, `Exported paper.txt to ${copy}`);
    assert.equal(await h.readConfigText(), before);
    // A second export gets a free name; the first copy stays.
    await menuThen(h, ".item", "copy_to_folder", "8");
    assert.equal(await fs.readFile(path.join(h.dirs.desktop, "paper (2).txt"), "utf8"), "p");
  });

  test("exporting a shell location fails with the copy's error", async () => {
    await clickThen(h, '[data-group-id="system"]', "save_config");
    await click(h, ".item [data-export-id]", "1");
    await h.until(() => lastDialog(h).type === "alert", "the alert of the failed export");
    assert.ok(lastDialog(h).message.startsWith("Could not export item:\n"), lastDialog(h).message);
    await clickThen(h, '[data-group-id="files"]', "save_config");
  });

  test("Out to a chosen folder moves the file and drops the entry; a cancelled dialog does nothing", async () => {
    const item = (await group(h, "files")).items.at(-1);
    await clickThen(h, `[data-item-id="${item.id}"] [data-putback-id]`, "save_config", " 2 ");
    const moved = path.join(scratch, "paper.txt");
    assert.equal(await fs.readFile(moved, "utf8"), "p");
    assert.equal(await exists(item.target), false);
    assert.equal((await group(h, "files")).items.some((i) => i.id === item.id), false);
    await expectStatus(h, `Moved paper.txt out to ${moved}`);

    await clickThen(h, "#addUrlBtn", "save_config", moved, true);
    const before = await h.readConfigText();
    const saves = h.callsOf("save_config").length;
    await clickThen(h, ".item [data-putback-id]", "pick_folder_for_export", "2"); // the picker answers null
    await clickToDialog(h, ".item [data-putback-id]", "3");
    await clickThen(h, '[data-group-id="files"]', "save_config");
    assert.equal(h.callsOf("save_config").length, saves + 1);
    assert.equal(h.callsOf("move_out_of_storage").length, 1);
    assert.equal(await h.readConfigText(), before);
    assert.ok(await exists(moved));
  });

  test("Out of an item whose file is gone fails and keeps the entry", async () => {
    const item = (await group(h, "files")).items.at(-1);
    await fs.rm(item.target);
    await click(h, `[data-item-id="${item.id}"] [data-putback-id]`, "1");
    await h.until(() => lastDialog(h).type === "alert", "the alert of the failed move out");
    assert.ok(lastDialog(h).message.startsWith("Could not move item out:\n"), lastDialog(h).message);
    assert.ok((await group(h, "files")).items.some((i) => i.id === item.id));
  });
});
