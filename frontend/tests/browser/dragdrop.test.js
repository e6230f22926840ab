// Drops from outside through the real routes (window, webview, host events): adding, failures,
// de-duplication in time and the receiving category.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import {
  DROPPED,
  WINDOW,
  WEBVIEW,
  status,
  expectStatus,
  startReady,
  clickThen,
  groupItems,
  centreOf,
  makeFile,
  exists,
} from "./actions-steps.js";

// A drop that adds items: it ends with one save, which the page has once this returns.
async function nativeDrop(h, target, paths, position) {
  const saves = h.callsOf("save_config").length + 1;
  await h.emit("parvela://drag-drop", { paths, position }, target);
  await h.answered("save_config", saves);
}

describe("drops from outside", () => {
  let h;
  before(async () => {
    h = await startReady();
  });
  after(() => h.close());

  test("the start subscribes the window, webview and host routes and says so", async () => {
    const events = h.listeners.map((l) => `${l.event} ${l.target.kind}`);
    for (const kind of ["drag-enter", "drag-over", "drag-drop", "drag-leave"]) {
      assert.ok(events.includes(`parvela://${kind} Window`), kind);
      assert.ok(events.includes(`parvela://${kind} Webview`), kind);
    }
    assert.ok(events.includes(`${DROPPED} Any`));
    assert.ok(events.includes("parvela-files-dragging Any"));
    await expectStatus(h, "Ready. Drop files/folders from Desktop or File Explorer onto a category.");
  });

  test("a file dropped on a category button moves into its storage folder and is listed as stored", async () => {
    const file = await makeFile(h, "report.txt", "quarterly");
    const files = await centreOf(h, '[data-group-id="files"]');
    await nativeDrop(h, WINDOW, [file], files);

    const stored = path.join(h.dirs.storage, "Files", "report.txt");
    assert.equal(await exists(file), false);
    assert.equal(await fs.readFile(stored, "utf8"), "quarterly");
    const config = await h.readConfig();
    assert.equal(config.activeGroupId, "files");
    const item = config.groups.find((g) => g.id === "files").items.at(-1);
    assert.deepEqual(Object.keys(item), ["id", "label", "type", "target", "stored"]);
    assert.deepEqual({ ...item, id: undefined }, { id: undefined, label: "report.txt", type: "file", target: stored, stored: true });
    assert.match(item.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await expectStatus(h, "1 item moved into Files storage.");
    assert.equal(await h.page.locator(".item .badge").count() >= 1, true);
  });

  test("one drop reported by window, webview and host adds once, where the first report says", async () => {
    const file = await makeFile(h, "once.txt");
    const apps = await centreOf(h, '[data-group-id="apps"]');
    const web = await centreOf(h, '[data-group-id="web"]');
    const movesBefore = h.callsOf("move_to_storage").length;
    const saves = h.callsOf("save_config").length;
    await h.emit("parvela://drag-drop", { paths: [file], position: apps }, WINDOW);
    await h.emit("parvela://drag-drop", { paths: [file], position: web }, WEBVIEW);
    await h.emit(DROPPED, { paths: [file] });
    // The reports were taken or ignored as each arrived; the one taken saves once.
    await h.answered("save_config", saves + 1);
    assert.equal(h.callsOf("save_config").length, saves + 1);

    assert.equal(h.callsOf("move_to_storage").length - movesBefore, 1);
    assert.ok(await exists(path.join(h.dirs.storage, "Apps", "once.txt")));
    assert.equal((await groupItems(h, "apps")).filter((i) => i.label === "once.txt").length, 1);
    assert.equal((await groupItems(h, "web")).some((i) => i.label === "once.txt"), false);
  });

  test("a failing path is reported, the others are added", async () => {
    const good = await makeFile(h, "good.txt");
    const gone = path.join(h.dirs.root, "outside", "vanished.txt");
    const projects = await centreOf(h, '[data-group-id="projects"]');
    const count = h.dialogs.length + 1;
    await nativeDrop(h, WINDOW, [gone, good], projects);

    const items = await groupItems(h, "projects");
    assert.deepEqual(items.map((i) => i.label), ["good.txt"]);
    await expectStatus(h, "1 item moved into Projects storage.");
    const alert = await h.dialog(count);
    assert.equal(alert.type, "alert");
    assert.ok(
      alert.message.startsWith(
        `Parvela could not move 1 dropped item into storage. Nothing was added for failed items.\n\n${gone}\n`,
      ),
      alert.message,
    );
  });

  test("when every path fails nothing is saved and the status stays", async () => {
    const before = await h.readConfigText();
    const statusBefore = await status(h);
    const dialogsBefore = h.dialogs.length;
    const a = path.join(h.dirs.root, "outside", "none-a.txt");
    const b = path.join(h.dirs.root, "outside", "none-b.txt");
    const saves = h.callsOf("save_config").length;
    await h.emit("parvela://drag-drop", { paths: [a, b], position: await centreOf(h, '[data-group-id="files"]') }, WINDOW);
    // The alert is the drop's last step.
    const message = (await h.dialog(dialogsBefore + 1)).message;
    assert.equal(h.callsOf("save_config").length, saves);
    assert.equal(await h.readConfigText(), before);
    await expectStatus(h, statusBefore);
    assert.equal(h.dialogs.length, dialogsBefore + 1);
    assert.ok(message.startsWith("Parvela could not move 2 dropped items into storage."), message);
    assert.ok(message.includes(`${a}\n`) && message.includes("\n\n---\n\n") && message.includes(`${b}\n`), message);
  });

  test("a report without paths only tells so", async () => {
    const before = await h.readConfigText();
    await h.emit(DROPPED, {});
    await expectStatus(
      h,
      "Drop detected, but Windows did not provide file paths. Try dropping from File Explorer/Desktop, not from inside another app.",
    );
    assert.equal(await h.readConfigText(), before);
  });

  test("a file address is turned into a local path and moved; a web address is added as it is", async () => {
    const file = await makeFile(h, "My Files.txt", "spaced");
    const address = "file://" + file.split("/").map(encodeURIComponent).join("/");
    await clickThen(h, '[data-group-id="web"]', "save_config");
    await h.emit(DROPPED, { paths: [address, "https://example.org/page"] });
    await expectStatus(h, "2 items moved into Web storage.");

    const stored = path.join(h.dirs.storage, "Web", "My Files.txt");
    assert.equal(await fs.readFile(stored, "utf8"), "spaced");
    const items = (await groupItems(h, "web")).slice(-2);
    assert.deepEqual(
      items.map(({ label, type, target, stored }) => ({ label, type, target, stored })),
      [
        { label: "My Files.txt", type: "file", target: stored, stored: true },
        { label: "example.org", type: "url", target: "https://example.org/page", stored: false },
      ],
    );
    await expectStatus(h, "2 items moved into Web storage.");
  });
});

describe("de-duplication in time", () => {
  let h;
  // The saves so far: each drop that adds items saves once.
  let saves;
  before(async () => {
    h = await startReady();
    await clickThen(h, '[data-group-id="web"]', "save_config");
    saves = h.callsOf("save_config").length;
  });
  after(() => h.close());

  // A report is taken or ignored when it arrives; one that adds saves, and the page has that
  // save's answer once this returns. One that adds nothing leaves no trace to wait for: a later
  // drop's save comes after anything it would have done.
  async function dropAt(time, paths, adds) {
    await h.page.clock.setFixedTime(time);
    await h.emit(DROPPED, { paths });
    if (adds) await h.answered("save_config", ++saves);
  }

  function assertSaves() {
    assert.equal(h.callsOf("save_config").length, saves);
  }

  async function webTargets() {
    return (await groupItems(h, "web")).map((i) => i.target);
  }

  const T0 = new Date("2030-01-01T00:00:00Z").getTime();

  test("an equal report within 1200 ms is ignored without renewing the time", async () => {
    const before = (await webTargets()).length;
    await dropAt(T0, ["https://a.example/"], true);
    await dropAt(T0 + 1000, ["https://a.example/"], false);
    await dropAt(T0 + 2100, ["https://a.example/"], true);
    assertSaves();
    assert.equal((await webTargets()).length - before, 2);
  });

  test("an equal report at exactly 1200 ms is accepted", async () => {
    const before = (await webTargets()).length;
    await dropAt(T0 + 10000, ["https://b.example/"], true);
    await dropAt(T0 + 11200, ["https://b.example/"], true);
    assertSaves();
    assert.equal((await webTargets()).length - before, 2);
  });

  test("the same paths in another order are another drop", async () => {
    const before = (await webTargets()).length;
    await dropAt(T0 + 20000, ["https://c.example/", "https://d.example/"], true);
    await dropAt(T0 + 20100, ["https://d.example/", "https://c.example/"], true);
    assertSaves();
    assert.equal((await webTargets()).length - before, 4);
  });

  test("a blank report is accepted, adds nothing and lets the earlier drop in again", async () => {
    const before = (await webTargets()).length;
    await dropAt(T0 + 30000, ["https://e.example/"], true);
    await dropAt(T0 + 30100, ["   "], false);
    await dropAt(T0 + 30200, ["https://e.example/"], true);
    assertSaves();
    assert.equal((await webTargets()).length - before, 2);
  });
});

describe("the receiving category", () => {
  let h;
  before(async () => {
    h = await startReady();
  });
  after(() => h.close());

  // Each case drops one web address, so nothing on disk is needed, and names where it landed.
  async function landedIn(address) {
    const config = await h.readConfig();
    return config.groups.find((g) => g.items.some((i) => i.target === address))?.id;
  }

  test("a position divided by the display scale finds the button", async () => {
    const apps = await centreOf(h, '[data-group-id="apps"]');
    await h.page.evaluate(() => Object.defineProperty(window, "devicePixelRatio", { get: () => 2, configurable: true }));
    await h.page.mouse.move(600, 400);
    await nativeDrop(h, WINDOW, ["https://scaled.example/"], { x: apps.x * 2, y: apps.y * 2 });
    await h.page.evaluate(() => delete window.devicePixelRatio);
    assert.equal(await landedIn("https://scaled.example/"), "apps");
  });

  test("a drop on the item panel after the drag passed over a category lands in that category", async () => {
    const projects = await centreOf(h, '[data-group-id="projects"]');
    await h.page.mouse.move(600, 400);
    await h.emit("parvela://drag-over", { position: projects }, WINDOW);
    await nativeDrop(h, WINDOW, ["https://hovered.example/"], { x: 600, y: 400 });
    assert.equal(await landedIn("https://hovered.example/"), "projects");
    assert.equal((await h.readConfig()).activeGroupId, "projects");
  });

  test("a report without a position uses the last pointer position", async () => {
    await h.page.mouse.move(...Object.values(await centreOf(h, '[data-group-id="files"]')));
    await nativeDrop(h, WINDOW, ["https://pointer.example/"], undefined);
    assert.equal(await landedIn("https://pointer.example/"), "files");
  });

  test("with no position, no pointer and no hovered category, the active one receives", async () => {
    const fresh = await startReady();
    try {
      await clickThen(fresh, '[data-group-id="apps"]', "save_config");
      await fresh.page.mouse.move(600, 400);
      const saves = fresh.callsOf("save_config").length;
      await fresh.emit(DROPPED, { paths: ["https://active.example/"] });
      await fresh.answered("save_config", saves + 1);
      const config = await fresh.readConfig();
      assert.ok(config.groups.find((g) => g.id === "apps").items.some((i) => i.target === "https://active.example/"));
    } finally {
      await fresh.close();
    }
  });
});


// A name may end in a blank here: `notes ` and `notes` are two files. The page hands a dropped or
// typed path to the native side as it stands; that side takes it so when it names an entry and
// trims it only when it names nothing. The tests marked "native" need that rule in parvela-ipc.
describe("names that end in a blank", () => {
  let h;
  let dir;
  before(async () => {
    h = await startReady();
    await clickThen(h, '[data-group-id="files"]', "save_config");
    dir = path.dirname(await makeFile(h, "notes", "plain"));
    await fs.writeFile(path.join(dir, "notes "), "blank");
  });
  after(() => h.close());

  const sent = () => h.callsOf("move_to_storage").at(-1).args.source;

  test("a dropped path, a file address, an HTML text line and a typed path are sent as they stand", async () => {
    const blank = path.join(dir, "notes ");
    const cases = [
      ["a host drop", () => h.emit(DROPPED, { paths: [path.join(dir, "gone ")] }), path.join(dir, "gone ")],
      ["a file address", () => h.emit(DROPPED, { paths: [`file://${dir}/lost%20`] }), path.join(dir, "lost ")],
      [
        "an HTML text drop",
        () =>
          h.page.evaluate((text) => {
            const data = new DataTransfer();
            data.setData("text/plain", text);
            const button = document.querySelector('[data-group-id="files"]');
            button.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data }));
          }, `# listed\r\n${dir}/away \r\n`),
        `${dir}/away `,
      ],
      [
        "quick add",
        async () => {
          await h.page.locator("#quickAddInput").fill(`${dir}/gone `);
          await h.page.click("#quickAddBtn");
        },
        `${dir}/gone `,
      ],
    ];
    for (const [name, send, expected] of cases) {
      const count = h.callsOf("move_to_storage").length + 1;
      const dialogs = h.dialogs.length + 1;
      await send();
      await h.answered("move_to_storage", count);
      assert.equal(sent(), expected, name);
      // Nothing is there under either name: the move fails and says so.
      await h.dialog(dialogs);
    }
    assert.equal(await fs.readFile(blank, "utf8"), "blank");
  });

  test("native: a drop of `notes ` moves that file and leaves `notes` where it is", async () => {
    const count = h.callsOf("move_to_storage").length + 1;
    await h.emit(DROPPED, { paths: [path.join(dir, "notes ")] });
    await h.answered("move_to_storage", count);
    assert.equal(sent(), path.join(dir, "notes "));
    await expectStatus(h, "1 item moved into Files storage.");
    const item = (await groupItems(h, "files")).at(-1);
    assert.deepEqual([item.label, item.target], ["notes ", path.join(h.dirs.storage, "Files", "notes ")]);
    assert.equal(await fs.readFile(item.target, "utf8"), "blank");
    assert.equal(await fs.readFile(path.join(dir, "notes"), "utf8"), "plain");
    assert.equal(await exists(path.join(dir, "notes ")), false);
  });

  test("a typed path with stray blanks still moves the file it names", async () => {
    const file = await makeFile(h, "typed.txt", "t");
    await h.page.locator("#quickAddInput").fill(`  ${file}  `);
    await h.page.click("#quickAddBtn");
    await expectStatus(h, "Added typed.txt to Files.");
    assert.equal(sent(), `  ${file}  `);
    assert.equal(await fs.readFile(path.join(h.dirs.storage, "Files", "typed.txt"), "utf8"), "t");
  });
});
