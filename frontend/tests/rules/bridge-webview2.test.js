// The bridge over the WebView2 host's channel (window.chrome.webview): each call goes out as text
// with a number, and the answer with that number settles exactly that call, whatever the order.
// The channel here behaves as WebView2 documents it: postMessage(text) to the host, "message"
// events with the parsed JSON back.
import assert from "node:assert/strict";
import { test } from "node:test";

const sent = [];
const listeners = [];
globalThis.chrome = {
  webview: {
    postMessage: (text) => sent.push(text),
    addEventListener: (type, listener) => type === "message" && listeners.push(listener),
  },
};
const answer = (data) => listeners.forEach((listener) => listener({ data }));

const bridge = await import("../../src/bridge.js");

test("the page knows it runs on Windows", () => {
  assert.equal(bridge.platform, "windows");
});

test("calls go out numbered and answers settle their own call", async () => {
  const first = bridge.invoke("load_config");
  const second = bridge.invoke("move_to_storage", { source: "C:\\a.txt", storageDir: "", groupName: "Docs" });
  const calls = sent.splice(0).map((text) => JSON.parse(text));
  assert.deepEqual(
    calls.map(({ cmd, args }) => ({ cmd, args })),
    [
      { cmd: "load_config", args: {} },
      { cmd: "move_to_storage", args: { source: "C:\\a.txt", storageDir: "", groupName: "Docs" } },
    ],
  );
  assert.notEqual(calls[0].id, calls[1].id);
  // Answered in the other order; one fails with the command's own text.
  answer({ id: calls[1].id, ok: false, error: "Dropped path no longer exists: C:\\a.txt" });
  answer({ id: calls[0].id, ok: true, value: "{}" });
  assert.equal(await first, "{}");
  await assert.rejects(second, (reason) => reason === "Dropped path no longer exists: C:\\a.txt");
});

test("answers to no pending call, and malformed answers, change nothing", async () => {
  const call = bridge.invoke("get_default_storage_dir");
  const { id } = JSON.parse(sent.splice(0)[0]);
  answer({ id: id + 1000, ok: true, value: "wrong" });
  answer(null);
  answer({ id, ok: "yes" });
  await assert.rejects(call, (reason) => reason === "Malformed answer from the host");
  // A second answer to a settled call is dropped.
  answer({ id, ok: true, value: "late" });
});

test("an answer of nothing is null", async () => {
  const call = bridge.invoke("save_config", { content: "{}" });
  const { id } = JSON.parse(sent.splice(0)[0]);
  answer({ id, ok: true });
  assert.equal(await call, null);
});
