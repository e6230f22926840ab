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
  await h.page
    .waitForFunction((t) => document.getElementById("statusText")?.textContent === t, text, { timeout: 15000 })
    .catch(() => {});
  assert.equal(await status(h), text);
}

// The page once its start has ended with the drop subscriptions.
export async function waitReady(h) {
  await h.page.waitForFunction(() => document.getElementById("statusText")?.textContent.startsWith("Ready. Drop"));
  return h;
}

export async function startReady(options) {
  return waitReady(await startPage(options));
}

// Clicks with the answers queued for the dialogs it opens, then waits for its commands.
export async function click(h, selector, ...answers) {
  h.answerDialogs(...answers);
  await h.page.click(selector);
  await h.settle();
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
