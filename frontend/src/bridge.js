// The page's side of the bridge to the native host: command calls, event subscriptions, the
// window's and the webview's drag-and-drop reports and the window drag. The rest of the page
// reaches the native side only through this module.
//
// Transports, chosen once at load:
// - a test harness defines window.__PARVELA_TEST_TRANSPORT__ = { platform, invoke(cmd, args) }
//   before the page script runs; it wins when present;
// - the GTK host's script message handler "parvela", which answers every message with
//   { ok: true, value } or { ok: false, error };
// - the WebView2 host's window.chrome.webview: each call goes out as the text of
//   { id, cmd, args } and its answer comes back as a message { id, ok: true, value } or
//   { id, ok: false, error }.
// Native -> page: the host (or a harness) calls window.__PARVELA_BRIDGE__.deliver(handlerId, record)
// for every listener of an emitted event.

export const SHELL_DRAG_EVENTS = Object.freeze({
  enter: "parvela://drag-enter",
  over: "parvela://drag-over",
  drop: "parvela://drag-drop",
  leave: "parvela://drag-leave",
});

// Elements carrying this attribute start a window drag on a primary press and toggle maximise on
// a double press (installed below).
export const DRAG_REGION_ATTRIBUTE = "data-parvela-drag-region";

const MAIN_LABEL = "main";

// Failures reach the page as the error text itself, so String(reason) is the text.
function reasonText(reason) {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function pickTransport() {
  const test = globalThis.__PARVELA_TEST_TRANSPORT__;
  if (test && typeof test.invoke === "function") {
    return {
      platform: test.platform === "windows" ? "windows" : "linux",
      send: (cmd, args) => test.invoke(cmd, args),
    };
  }
  const handler = globalThis.webkit?.messageHandlers?.parvela;
  if (handler) {
    return {
      platform: "linux",
      send: async (cmd, args) => {
        const answer = await handler.postMessage({ cmd, args });
        if (answer && answer.ok === true) return answer.value ?? null;
        throw answer && typeof answer.error === "string" ? answer.error : "Malformed answer from the host";
      },
    };
  }
  const webview = globalThis.chrome?.webview;
  if (webview && typeof webview.postMessage === "function") {
    const pending = new Map();
    let nextCallId = 1;
    webview.addEventListener("message", (event) => {
      const answer = event.data;
      const call = answer && pending.get(answer.id);
      if (!call) return;
      pending.delete(answer.id);
      if (answer.ok === true) call.resolve(answer.value ?? null);
      else call.reject(typeof answer.error === "string" ? answer.error : "Malformed answer from the host");
    });
    return {
      platform: "windows",
      send: (cmd, args) =>
        new Promise((resolve, reject) => {
          const id = nextCallId++;
          pending.set(id, { resolve, reject });
          webview.postMessage(JSON.stringify({ id, cmd, args }));
        }),
    };
  }
  return {
    platform: /Windows/i.test(globalThis.navigator?.userAgent ?? "") ? "windows" : "linux",
    send: () => Promise.reject("No native host is connected to this page"),
  };
}

const transport = pickTransport();

export const platform = transport.platform;

export function invoke(cmd, args = {}) {
  let sent;
  try {
    sent = Promise.resolve(transport.send(cmd, args ?? {}));
  } catch (reason) {
    sent = Promise.reject(reason);
  }
  return sent.catch((reason) => {
    throw reasonText(reason);
  });
}

// Handler ids are the bridge's own; the host hands them back with every delivered event.
const handlers = new Map();
let nextHandlerId = 1;

function deliver(handlerId, record) {
  const handler = handlers.get(Number(handlerId));
  if (!handler) return;
  try {
    const result = handler(record);
    if (result && typeof result.catch === "function") {
      result.catch((error) => console.error("Event handler failed:", error));
    }
  } catch (error) {
    console.error("Event handler failed:", error);
  }
}

Object.defineProperty(globalThis, "__PARVELA_BRIDGE__", {
  value: Object.freeze({ deliver }),
  configurable: false,
  writable: false,
});

async function listenTo(event, target, handler) {
  const handlerId = nextHandlerId++;
  handlers.set(handlerId, handler);
  let eventId;
  try {
    eventId = await invoke("plugin:event|listen", { event, target, handler: handlerId });
  } catch (reason) {
    handlers.delete(handlerId);
    throw reason;
  }
  let listening = true;
  return async () => {
    if (!listening) return;
    listening = false;
    handlers.delete(handlerId);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}

export function listen(event, handler) {
  return listenTo(event, { kind: "Any" }, handler);
}

// The four native drag events as one report stream: { type, paths?, position? }.
async function onDragDropEvent(target, handler) {
  const kinds = [
    ["enter", (p) => ({ type: "enter", paths: p?.paths ?? [], position: p?.position })],
    ["over", (p) => ({ type: "over", position: p?.position })],
    ["drop", (p) => ({ type: "drop", paths: p?.paths ?? [], position: p?.position })],
    ["leave", () => ({ type: "leave" })],
  ];
  const unlisteners = [];
  // One after another: when one registration fails, those already made stay in force.
  for (const [kind, toReport] of kinds) {
    unlisteners.push(
      await listenTo(SHELL_DRAG_EVENTS[kind], target, (record) =>
        handler({ event: record.event, id: record.id, payload: toReport(record.payload) }),
      ),
    );
  }
  return async () => {
    for (const unlisten of unlisteners) await unlisten();
  };
}

// One window drag per press: the top bar's handler runs for a press's pointerdown and its
// mousedown, and the drag-region script sees the mousedown too. A press is its pointerdown and
// the mousedown that follows it (or a mousedown alone, where no pointerdown came first).
let pressCount = 0;
let pressAwaitsMousedown = false;
let draggedPress = -1;

function notePress(event) {
  if (event.type === "pointerdown" || !pressAwaitsMousedown) pressCount += 1;
  pressAwaitsMousedown = event.type === "pointerdown";
}

if (typeof window !== "undefined") {
  window.addEventListener("pointerdown", notePress, true);
  window.addEventListener("mousedown", notePress, true);
}

// A repeated request for the same press answers at once: the first one already asked the shell,
// and its failure alone leads to the fall-back.
function startDragging() {
  if (draggedPress === pressCount) return Promise.resolve(null);
  draggedPress = pressCount;
  return invoke("plugin:window|start_dragging", { label: MAIN_LABEL });
}

const windowHandle = Object.freeze({
  label: MAIN_LABEL,
  onDragDropEvent: (handler) => onDragDropEvent({ kind: "Window", label: MAIN_LABEL }, handler),
  startDragging,
});

const webviewHandle = Object.freeze({
  label: MAIN_LABEL,
  onDragDropEvent: (handler) => onDragDropEvent({ kind: "Webview", label: MAIN_LABEL }, handler),
});

export function currentWindow() {
  return windowHandle;
}

export function currentWebview() {
  return webviewHandle;
}

// Drag regions: only a press on the marked element itself counts, so buttons inside a marked
// bar keep working.
function onDragRegionPress(event) {
  if (event.button !== 0) return;
  const target = event.target;
  if (!(target instanceof Element) || !target.hasAttribute(DRAG_REGION_ATTRIBUTE)) return;
  const command = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
  const asked = event.detail === 2 ? invoke(command, { label: MAIN_LABEL }) : startDragging();
  asked.catch((reason) => console.error(`${command} failed:`, reason));
}

if (typeof document !== "undefined") {
  document.addEventListener("mousedown", onDragRegionPress);
}
