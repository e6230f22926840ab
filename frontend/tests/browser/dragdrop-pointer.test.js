// HTML drops, card drags with real pointer events, and the top bar's window drag.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import fs from "node:fs/promises";
import {
  DROPPED,
  status,
  expectStatus,
  startReady,
  clickThen,
  groupItems,
  centreOf,
  makeFile,
  exists,
} from "./actions-steps.js";


describe("HTML drops", () => {
  let h;
  before(async () => {
    h = await startReady();
  });
  after(() => h.close());

  // A real drop event carrying text, dispatched on the given element; the caller waits for what
  // the drop leads to.
  async function htmlTextDrop(selector, type, text) {
    await h.page.evaluate(
      ([selector, type, text]) => {
        const data = new DataTransfer();
        data.setData(type, text);
        const target = document.querySelector(selector);
        target.dispatchEvent(new DragEvent("dragenter", { bubbles: true, cancelable: true, dataTransfer: data }));
        target.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data }));
      },
      [selector, type, text],
    );
  }

  test("text lines: comments, empty lines and blanks around a path are dropped", async () => {
    const file = await makeFile(h, "listed.txt");
    await htmlTextDrop('[data-group-id="apps"]', "text/plain", `# a comment\r\n\r\n  ${file}  \n`);
    await expectStatus(h, "1 item moved into Apps storage.");
    const items = (await h.readConfig()).groups.find((g) => g.id === "apps").items;
    assert.deepEqual(items.map((i) => i.target), [path.join(h.dirs.storage, "Apps", "listed.txt")]);
    assert.equal(await h.page.locator("#app.dragging").count(), 0);
  });

  test("an item id in the drag data moves that item to the button's category", async () => {
    const config = await h.readConfig();
    const item = config.groups.find((g) => g.id === "apps").items[0];
    await htmlTextDrop('[data-group-id="projects"]', "application/x-parvela-item-id", item.id);
    await expectStatus(h, "Moved listed.txt to Projects.");
    const after = await h.readConfig();
    assert.deepEqual(after.groups.find((g) => g.id === "apps").items, []);
    const moved = after.groups.find((g) => g.id === "projects").items.at(-1);
    assert.equal(moved.id, item.id);
    assert.equal(moved.target, path.join(h.dirs.storage, "Projects", "listed.txt"));
    await expectStatus(h, "Moved listed.txt to Projects.");
  });

  test("a drop with neither paths nor text explains the native route", async () => {
    await htmlTextDrop("#dropZone", "text/html", "<b>x</b>");
    // Set within the drop event itself.
    assert.match(await status(h), /^Drop reached the browser layer but Windows paths were not exposed\. \S/);
  });
});

describe("moving a card by dragging", () => {
  let h;
  let fileItemId;
  before(async () => {
    h = await startReady();
    await clickThen(h, '[data-group-id="files"]', "save_config");
    const file = await makeFile(h, "card.txt");
    await h.emit(DROPPED, { paths: [file] });
    await expectStatus(h, "1 item moved into Files storage.");
    fileItemId = (await groupItems(h, "files"))[0].id;
  });
  after(() => h.close());

  const card = () => `[data-item-id="${fileItemId}"]`;

  async function press() {
    const at = await centreOf(h, `${card()} .item-main`);
    await h.page.mouse.move(at.x, at.y);
    await h.page.mouse.down();
    return at;
  }

  test("7 px along both axes starts nothing; 8 px along one does", async () => {
    const at = await press();
    await h.page.mouse.move(at.x + 7, at.y + 7);
    assert.equal(await h.page.locator("#app.internal-drag-active").count(), 0);
    assert.equal(await h.page.locator("#internalDragGhost").count(), 0);
    await h.page.mouse.move(at.x + 8, at.y);
    assert.equal(await h.page.locator("#app.internal-drag-active").count(), 1);
    assert.equal(await h.page.locator(`${card()}.internal-dragging`).count(), 1);
    assert.equal(await h.page.locator("#internalDragGhost").textContent(), "card.txt");
    // Released over its own category.
    const own = await centreOf(h, '[data-group-id="files"]');
    await h.page.mouse.move(own.x, own.y, { steps: 4 });
    await expectStatus(h, "Release to move item to Files.");
    await h.page.mouse.up();
    await expectStatus(h, "Item is already in that category.");
    assert.equal(await h.page.locator("#internalDragGhost").count(), 0);
    assert.equal((await groupItems(h, "files")).length, 1);
  });

  test("released away from every category after passing over another, it moves there", async () => {
    const apps = await centreOf(h, '[data-group-id="apps"]');
    const at = await press();
    await h.page.mouse.move(apps.x, apps.y, { steps: 5 });
    await h.page.mouse.move(at.x, at.y + 60, { steps: 5 });
    await expectStatus(h, "Drag item onto a category in the left pane, then release.");
    await h.page.mouse.up();
    await expectStatus(h, "Moved card.txt to Apps.");
    const moved = (await groupItems(h, "apps")).find((i) => i.id === fileItemId);
    assert.equal(moved.target, path.join(h.dirs.storage, "Apps", "card.txt"));
    assert.ok(await exists(moved.target));
    assert.equal((await h.readConfig()).activeGroupId, "apps");
  });

  test("the click right after a drag is swallowed for 650 ms", async () => {
    const T0 = new Date("2030-06-01T00:00:00Z").getTime();
    await h.page.clock.setFixedTime(T0);
    const files = await centreOf(h, '[data-group-id="files"]');
    await press();
    await h.page.mouse.move(files.x, files.y, { steps: 5 });
    await h.page.mouse.up();
    await expectStatus(h, "Moved card.txt to Files.");

    // A click that counts selects and says so; a swallowed one leaves everything as it is.
    await h.page.clock.setFixedTime(T0 + 600);
    await h.page.click(`${card()} .item-main`);
    await expectStatus(h, "Moved card.txt to Files.");
    await h.page.clock.setFixedTime(T0 + 700);
    await h.page.click(`${card()} .item-main`);
    await expectStatus(h, "Selected. Double-click to open/run, or right-click for actions.");
  });

  test("a press on a card's action buttons never starts a drag", async () => {
    const rename = await centreOf(h, `${card()} [data-rename-id]`);
    await h.page.mouse.move(rename.x, rename.y);
    await h.page.mouse.down();
    await h.page.mouse.move(rename.x + 40, rename.y + 40, { steps: 4 });
    assert.equal(await h.page.locator("#app.internal-drag-active").count(), 0);
    await h.page.mouse.up();
  });
});

describe("the top bar's window drag", () => {
  let h;
  before(async () => {
    h = await startReady();
  });
  after(() => h.close());

  // A press on the bar; waits until the page has the answer of the count-th call of cmd.
  async function pressBar(cmd = "plugin:window|start_dragging") {
    const count = h.callsOf(cmd).length + 1;
    const box = await h.page.locator("#dragBar .title").boundingBox();
    await h.page.mouse.move(box.x + 2, box.y + 2);
    await h.page.mouse.down();
    await h.page.mouse.up();
    await h.answered(cmd, count);
  }

  const asked = (before) => h.windowRequests.slice(before).map((r) => r.cmd);

  test("each press on the bar asks the shell once; a press on its buttons does not", async () => {
    const before = h.windowRequests.length;
    await clickThen(h, "#minimizeBtn", "hide_window");
    assert.deepEqual(asked(before), []);
    await pressBar();
    assert.deepEqual(asked(before), ["plugin:window|start_dragging"]);
    await pressBar();
    assert.deepEqual(asked(before), ["plugin:window|start_dragging", "plugin:window|start_dragging"]);
  });

  test("a double press on the bar asks once per press and reaches the drag-region script's maximise toggle", async () => {
    const box = await h.page.locator("#dragBar .title").boundingBox();
    const before = h.windowRequests.length;
    const toggles = h.callsOf("plugin:window|internal_toggle_maximize").length;
    await h.page.mouse.click(box.x + 2, box.y + 2, { clickCount: 2 });
    await h.answered("plugin:window|internal_toggle_maximize", toggles + 1);
    await h.until(() => asked(before).length >= 3, "three window requests");
    assert.deepEqual(asked(before).sort(), [
      "plugin:window|internal_toggle_maximize",
      "plugin:window|start_dragging",
      "plugin:window|start_dragging",
    ]);
  });

  test("when the shell refuses, the command takes over once a press; when both fail the status says why", async () => {
    h.failCommand("plugin:window|start_dragging", "no drag here");
    const drags = async () => (await h.recorded()).filter((line) => line.window === "start_drag").length;
    const earlier = await drags();
    await pressBar("start_window_drag");
    assert.equal((await drags()) - earlier, 1);
    h.failCommand("start_window_drag", "no pointer");
    await pressBar("start_window_drag");
    await expectStatus(h, "Window drag failed: no pointer");
  });
});

describe("a card released away from every category", () => {
  let h;
  before(async () => {
    h = await startReady({ config: JSON.stringify({ activeGroupId: "web" }) });
  });
  after(() => h.close());

  async function dragAway() {
    const at = await centreOf(h, ".item .item-main");
    await h.page.mouse.move(at.x, at.y); // one jump: the pointer never crosses the category list
    await h.page.mouse.down();
    await h.page.mouse.move(at.x + 30, at.y + 60, { steps: 4 });
    // The release's handler sets the status within the event.
    await h.page.mouse.up();
  }

  test("with no category ever hovered, the move is cancelled", async () => {
    await dragAway();
    await expectStatus(h, "Move cancelled. Drop/release over a category in the left pane.");
  });

  test("when the category last hovered is its own, nothing moves", async () => {
    await clickThen(h, '[data-group-id="web"]', "save_config");
    const before = await h.readConfigText();
    await dragAway();
    await expectStatus(h, "Item is already in that category.");
    assert.equal(await h.readConfigText(), before);
  });
});
