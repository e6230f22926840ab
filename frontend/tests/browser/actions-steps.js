// Steps shared by the action, storage and drag browser tests.
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { startPage } from "../harness.js";

export const DROPPED = "parvela-files-dropped";
export const WINDOW = { kind: "Window", label: "main" };
export const WEBVIEW = { kind: "Webview", label: "main" };

export async function status(h) {
  return h.page.locator("#statusText").textContent();
}

// Waits for the status line to read the text (commands finish at their own pace), then checks it.
export async function expectStatus(h, text) {
  await h.statusReads(text);
  assert.equal(await status(h), text);
}

// The page once its start has ended with the drop subscriptions.
export async function startReady(options) {
  return startPage(options);
}

// Clicks with the answers queued for the dialogs it opens; the caller waits for what it reads.
export async function click(h, selector, ...answers) {
  h.answerDialogs(...answers);
  await h.page.click(selector);
}

// Clicks and waits until the page has the answer of the step's last command (its count-th call
// in all): what the click changes is in place by then.
export async function clickThen(h, selector, cmd, ...answers) {
  const count = h.callsOf(cmd).length + 1;
  await click(h, selector, ...answers);
  return h.answered(cmd, count);
}

// Clicks and waits for the nth dialog of the run to be shown.
export async function clickToDialog(h, selector, ...answers) {
  const count = h.dialogs.length + 1;
  await click(h, selector, ...answers);
  return h.dialog(count);
}

export function lastDialog(h) {
  return h.dialogs.at(-1);
}

export async function group(h, id) {
  return (await h.readConfig()).groups.find((g) => g.id === id);
}

export async function groupItems(h, id) {
  return (await group(h, id))?.items ?? [];
}

export async function centreOf(h, selector) {
  const box = await h.page.locator(selector).first().boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// A file outside the storage folder, in the test's own HOME.
export async function makeFile(h, name, content = name) {
  const dir = path.join(h.dirs.root, "outside");
  await fs.mkdir(dir, { recursive: true });
  const file = path.join(dir, name);
  await fs.writeFile(file, content);
  return file;
}

export async function exists(file) {
  return fs.access(file).then(() => true, () => false);
}
