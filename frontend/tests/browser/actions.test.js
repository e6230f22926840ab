// The category and item operations through the page's own buttons, prompts and menus, against
// the real command set on real files.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { startPage } from "../harness.js";

async function status(h) {
  return h.page.locator("#statusText").textContent();
}

// Waits for the status line to read the text (commands finish at their own pace), then checks it.
async function expectStatus(h, text) {
  await h.page
    .waitForFunction((t) => document.getElementById("statusText")?.textContent === t, text, { timeout: 15000 })
    .catch(() => {});
  assert.equal(await status(h), text);
}

async function group(h, id) {
  return (await h.readConfig()).groups.find((g) => g.id === id);
}

async function makeFile(h, name, content = name) {
  const dir = path.join(h.dirs.root, "outside");
  await fs.mkdir(dir, { recursive: true });
  const file = path.join(dir, name);
  await fs.writeFile(file, content);
  return file;
}

async function exists(file) {
  return fs.access(file).then(() => true, () => false);
}

// Clicks, then waits for every command the click started.
async function click(h, selector, ...answers) {
  h.answerDialogs(...answers);
  await h.page.click(selector);
  await h.settle();
}

function lastDialog(h) {
  return h.dialogs.at(-1);
}

// A document with one category holding the given items, and a storage folder inside the HOME.
function configWith(items, extraGroups = []) {
  return JSON.stringify({
    activeGroupId: "one",
    groups: [{ id: "one", name: "One", items }, ...extraGroups],
    settings: {},
  });
}

describe("categories", () => {
  let h;
  before(async () => {
    h = await startPage();
  });
  after(() => h.close());

  test("+ Group appends a trimmed, active category; cancel and blank add nothing", async () => {
    const before = (await h.readConfig()).groups.length;
    await click(h, "#addGroupBtn", false);
    await click(h, "#addGroupBtn", "   ");
    assert.equal((await h.readConfig()).groups.length, before);
    await click(h, "#addGroupBtn", "  Inbox  ");
    assert.deepEqual(
      { message: lastDialog(h).message, defaultValue: lastDialog(h).defaultValue },
      { message: "New group name:", defaultValue: "New Group" },
    );
    const config = await h.readConfig();
    const added = config.groups.at(-1);
    assert.deepEqual(Object.keys(added), ["id", "name", "items"]);
    assert.equal(added.name, "Inbox");
    assert.equal(config.activeGroupId, added.id);
    assert.equal(await h.page.locator(".panel-head h1").textContent(), "Inbox");
  });

  test("Rename offers the current name and stores the trimmed answer", async () => {
    await click(h, "#renameGroupBtn", " Outbox ");
    assert.equal(lastDialog(h).defaultValue, "Inbox");
    assert.equal((await h.readConfig()).groups.at(-1).name, "Outbox");
  });

  test("Delete asks, and the first remaining category becomes active", async () => {
    await click(h, "#deleteGroupBtn", false);
    assert.equal(lastDialog(h).message, 'Delete group "Outbox"? Items remain wherever they are stored on disk.');
    assert.equal((await h.readConfig()).groups.at(-1).name, "Outbox");
    await click(h, "#deleteGroupBtn", true);
    const config = await h.readConfig();
    assert.equal(config.groups.some((g) => g.name === "Outbox"), false);
    assert.equal(config.activeGroupId, config.groups[0].id);
  });

  test("the last category cannot be deleted", async () => {
    const single = await startPage({ config: configWith([]) });
    try {
      const before = await single.readConfigText();
      await click(single, "#deleteGroupBtn");
      assert.deepEqual(lastDialog(single), { type: "alert", message: "Parvela needs at least one group.", defaultValue: "" });
      assert.equal(await single.readConfigText(), before);
    } finally {
      await single.close();
    }
  });
});

describe("adding items", () => {
  let h;
  before(async () => {
    h = await startPage({ picks: [] });
    await click(h, '[data-group-id="files"]');
  });
  after(() => h.close());

  test("+ URL with a local path links it where it lies", async () => {
    const file = await makeFile(h, "linked.txt");
    await click(h, "#addUrlBtn", file, true);
    const item = (await group(h, "files")).items.at(-1);
    assert.deepEqual({ ...item, id: 0 }, { id: 0, label: "linked.txt", type: "file", target: file, stored: false });
    assert.ok(await exists(file));
  });

  test("+ URL offers the host without www as the name", async () => {
    await click(h, "#addUrlBtn", " https://www.example.com/docs ", true);
    assert.equal(lastDialog(h).defaultValue, "example.com");
    const item = (await group(h, "files")).items.at(-1);
    assert.deepEqual([item.label, item.type, item.target], ["example.com", "url", "https://www.example.com/docs"]);
  });

  test("special items: the answer is read as a whole number from 1 to 10", async () => {
    for (const answer of ["0", "11", "2.5", "x", false, ""]) await click(h, "#addSpecialBtn", answer);
    const before = (await group(h, "files")).items.length;
    assert.equal(before, 2);
    await click(h, "#addSpecialBtn", " 3 ");
    const menu = lastDialog(h);
    assert.ok(menu.message.startsWith("Add special item:\n\n1. This PC\n2. Recycle Bin\n"), menu.message);
    assert.ok(menu.message.endsWith("\n10. Windows Settings\n\nEnter number:"), menu.message);
    assert.equal(menu.defaultValue, "1");
    const item = (await group(h, "files")).items.at(-1);
    assert.deepEqual([item.label, item.type, item.target, item.stored], ["User Folder", "shell", "shell:Profile", false]);
  });

  test("quick add: blank, a shell name, a missing path and a real path", async () => {
    const box = h.page.locator("#quickAddInput");
    await box.fill("   ");
    await click(h, "#quickAddBtn");
    await expectStatus(h, "Paste a URL or local path into Quick Add first.");

    await box.fill("shell:Desktop");
    await box.press("Enter");
    await h.settle();
    assert.equal((await group(h, "files")).items.at(-1).type, "shell");
    await expectStatus(h, "Added shell:Desktop to Files.");
    assert.equal(await box.inputValue(), "");

    const missing = path.join(h.dirs.root, "outside", "missing.txt");
    const before = (await group(h, "files")).items.length;
    await box.fill(missing);
    await click(h, "#quickAddBtn");
    assert.equal(lastDialog(h).type, "alert");
    assert.ok(lastDialog(h).message.startsWith("Could not add target:\n"), lastDialog(h).message);
    assert.ok(lastDialog(h).message.includes(missing));
    assert.equal((await group(h, "files")).items.length, before);
    assert.equal(await h.page.locator("#quickAddInput").inputValue(), missing);

    const real = await makeFile(h, "quick.txt", "q");
    await h.page.locator("#quickAddInput").fill(real);
    await click(h, "#quickAddBtn");
    const stored = path.join(h.dirs.storage, "Files", "quick.txt");
    assert.equal(await fs.readFile(stored, "utf8"), "q");
    assert.equal(await exists(real), false);
    const item = (await group(h, "files")).items.at(-1);
    assert.deepEqual([item.target, item.stored], [stored, true]);
    await expectStatus(h, "Added quick.txt to Files.");
  });
});

describe("the pickers", () => {
  let h;

  test("+ File and + Folder move the choice into the active category's storage; cancel adds nothing", async () => {
    // The picks are fixed when parvela-ipc starts, so the chosen files live outside its HOME.
    const scratch = await fs.mkdtemp(path.join(os.tmpdir(), "parvela-picks-"));
    try {
      const picked = path.join(scratch, "chosen.txt");
      const folder = path.join(scratch, "Album");
      await fs.writeFile(picked, "c");
      await fs.mkdir(folder);
      await fs.writeFile(path.join(folder, "a.jpg"), "jpg");
      const gone = path.join(scratch, "gone.txt");
      h = await startPage({ picks: [null, picked, folder, gone] });
      await click(h, '[data-group-id="projects"]');
      const saves = h.callsOf("save_config").length;
      await click(h, "#addFileBtn");
      assert.equal(h.callsOf("save_config").length, saves);

      await click(h, "#addFileBtn");
      await click(h, "#addFolderBtn");
      const items = (await group(h, "projects")).items;
      const storedFile = path.join(h.dirs.storage, "Projects", "chosen.txt");
      const storedFolder = path.join(h.dirs.storage, "Projects", "Album");
      assert.deepEqual(
        items.map(({ label, type, target, stored }) => ({ label, type, target, stored })),
        [
          { label: "chosen.txt", type: "file", target: storedFile, stored: true },
          { label: "Album", type: "folder", target: storedFolder, stored: true },
        ],
      );
      assert.equal(await fs.readFile(path.join(storedFolder, "a.jpg"), "utf8"), "jpg");
      await expectStatus(h, "Added Album to Projects.");

      await click(h, "#addFileBtn");
      assert.ok(lastDialog(h).message.startsWith("Could not add file:\n"), lastDialog(h).message);
      assert.equal((await group(h, "projects")).items.length, 2);
    } finally {
      await h?.close();
      await fs.rm(scratch, { recursive: true, force: true });
    }
  });
});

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

  test("Show reports a failed reveal", async () => {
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
});
