// Everything that concerns dragging: drops from outside (native reports and HTML drops), moving
// cards between categories with the pointer, the top bar's window drag and the window-level
// guards that keep the webview from opening dropped content itself.
import { state, activeGroup, findItem, setStatus, persistConfig, render } from "./config.js";
import { fileUrlToPath, isLocalPath, textOf } from "./rules.js";
import { invoke, listen, currentWindow, currentWebview, platform } from "./bridge.js";
import { moveIntoStorage, moveItemToGroup, makeItem } from "./actions.js";
import { withListChange } from "./storage.js";

const ITEM_ID_TYPE = "application/x-parvela-item-id";
const DEDUPE_WINDOW_MS = 1200;
const DRAG_THRESHOLD_PX = 7;
const CLICK_SUPPRESS_MS = 650;

function appRoot() {
  return state.appRoot ?? document.getElementById("app");
}

function setDragging(on) {
  appRoot()?.classList.toggle("dragging", on);
}

function groupById(groupId) {
  return state.config.groups.find((group) => group.id === groupId);
}

function plural(count) {
  return count === 1 ? "" : "s";
}

// ---- Native drop reports ----

function onNativeReport(record) {
  const report = record?.payload ?? {};
  trackNativeDrag(report);
  if (report.type === "drop") handleDropReport(report);
}

export async function hookNativeDrops() {
  let routes = 0;
  try {
    await currentWindow().onDragDropEvent(onNativeReport);
    routes += 1;
  } catch (error) {
    console.error("Window drag-and-drop hook failed:", error);
  }
  try {
    await currentWebview().onDragDropEvent(onNativeReport);
    routes += 1;
  } catch (error) {
    console.debug("Webview drag-and-drop hook unavailable:", error);
  }
  try {
    await listen("parvela-files-dropped", (record) => handleDropReport(record?.payload ?? {}));
    await listen("parvela-files-dragging", (record) => setDragging(record?.payload === true));
    routes += 1;
  } catch (error) {
    console.error("Listener for the host's file-drop events failed:", error);
  }
  // The older shell generation's file-drop events: our shell has no such route.
  console.debug("Older file-drop hook unavailable: this shell has no legacy file-drop events");

  setStatus(
    routes > 0
      ? "Ready. Drop files/folders from Desktop or File Explorer onto a category."
      : "Native drag/drop did not initialize. Use + File or + Folder and send the runtime message.",
  );
}

export function trackNativeDrag(report) {
  const type = report?.type;
  if (type === "enter" || type === "over") {
    setDragging(true);
    if (report.position) state.hoveredGroupId = groupAtDropPosition(report.position)?.id ?? state.hoveredGroupId;
  } else if (type === "leave") {
    setDragging(false);
  }
}

// Returns the adding's promise, so callers (and tests) can wait for its end.
export function handleDropReport(report) {
  setDragging(false);
  const paths = Array.isArray(report?.paths) ? report.paths : [];
  if (paths.length === 0) {
    setStatus(
      "Drop detected, but Windows did not provide file paths. Try dropping from File Explorer/Desktop, not from inside another app.",
    );
    return Promise.resolve();
  }
  const group = groupAtDropPosition(report.position);
  return addDroppedPaths(paths, group);
}

// One drop may arrive by several routes; equal reports within the window are one drop.
export function dedupeDrop(paths) {
  const converted = (Array.isArray(paths) ? paths : [])
    .map((entry) => fileUrlToPath(entry == null ? "" : String(entry)))
    .filter((entry) => entry.trim() !== "");
  const key = converted.join("|");
  const now = Date.now();
  if (key !== "" && key === state.lastDropKey && now - state.lastDropTime < DEDUPE_WINDOW_MS) return null;
  state.lastDropKey = key;
  state.lastDropTime = now;
  return converted;
}

export function groupOfElement(element) {
  const holder = element instanceof Element ? element.closest("[data-group-id]") : null;
  if (!holder) return null;
  return groupById(holder.getAttribute("data-group-id")) ?? null;
}

function hasPoint(position) {
  return position != null && Number.isFinite(position.x) && Number.isFinite(position.y);
}

export function groupAtDropPosition(position) {
  const candidates = [];
  if (hasPoint(position)) {
    candidates.push({ x: position.x, y: position.y });
    const ratio = window.devicePixelRatio;
    if (ratio && ratio !== 1) candidates.push({ x: position.x / ratio, y: position.y / ratio });
  }
  candidates.push(state.lastPointer ?? { x: 0, y: 0 });
  for (const point of candidates) {
    const group = groupOfElement(document.elementFromPoint(point.x, point.y));
    if (group) return group;
  }
  return groupById(state.hoveredGroupId) ?? activeGroup();
}

export async function addDroppedPaths(paths, group) {
  let entries;
  try {
    entries = dedupeDrop(paths);
  } catch (error) {
    // A malformed file address: the whole report is dropped.
    console.warn("Dropped paths could not be read:", error);
    return;
  }
  if (!entries || entries.length === 0) return;
  const receiving = group ?? activeGroup();

  const failures = [];
  let added = 0;
  await withListChange(async () => {
    for (const entry of entries) {
      const text = fileUrlToPath(entry);
      if (text.trim() === "") continue;
      // A path goes as it stands (its name may end in a blank); anything else is kept trimmed.
      let target = text.trim();
      let stored = false;
      if (isLocalPath(text)) {
        try {
          target = await moveIntoStorage(text, receiving);
          stored = true;
        } catch (error) {
          failures.push(`${entry}\n${error}`);
          continue;
        }
      }
      receiving.items.push(makeItem(target, stored));
      added += 1;
    }
  });

  if (added > 0) {
    state.config.activeGroupId = receiving.id;
    try {
      await persistConfig();
    } catch (error) {
      console.error("Saving after a drop failed:", error);
      return;
    }
    setStatus(`${added} item${plural(added)} moved into ${textOf(receiving.name)} storage.`);
    render();
  }
  if (failures.length > 0) {
    window.alert(
      `Parvela could not move ${failures.length} dropped item${plural(failures.length)} into storage. ` +
        `Nothing was added for failed items.\n\n${failures.join("\n\n---\n\n")}`,
    );
  }
}

// ---- HTML drops ----

function dropFilePaths(dataTransfer) {
  const named = platform === "windows" ? /^[A-Za-z]:[\\/]/ : /^\//;
  const paths = [];
  for (const file of Array.from(dataTransfer?.files ?? [])) {
    if (typeof file.path === "string" && file.path !== "") paths.push(file.path);
    else if (named.test(file.name)) paths.push(file.name);
  }
  return paths;
}

function dropTextLines(dataTransfer) {
  const text = dataTransfer?.getData("text/uri-list") || dataTransfer?.getData("text/plain") || "";
  // A line keeps its own blanks, which may end a name; the carriage return of a CRLF break goes.
  return text
    .split("\n")
    .map((line) => (line.endsWith("\r") ? line.slice(0, -1) : line))
    .filter((line) => line.trim() !== "" && !line.trim().startsWith("#"));
}

export function onHtmlDrop(event, group) {
  event.preventDefault();
  event.stopPropagation();
  setDragging(false);
  const data = event.dataTransfer;
  const receiving = group ?? groupOfElement(event.target) ?? activeGroup();
  const itemId = data?.getData(ITEM_ID_TYPE);
  if (itemId) return moveItemToGroup(itemId, receiving.id);

  const files = dropFilePaths(data);
  if (files.length > 0) return addDroppedPaths(files, receiving);
  const lines = dropTextLines(data);
  if (lines.length > 0) return addDroppedPaths(lines, receiving);
  setStatus(
    "Drop reached the browser layer but Windows paths were not exposed. " +
      "Drops from File Explorer or the desktop are taken by the native file-drop route.",
  );
  return Promise.resolve();
}

export function bindDropZone(zone) {
  if (!zone) return;
  zone.addEventListener("dragenter", (event) => {
    event.preventDefault();
    setDragging(true);
  });
  zone.addEventListener("dragover", (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "move";
    setDragging(true);
  });
  zone.addEventListener("dragleave", (event) => {
    if (event.relatedTarget instanceof Node && zone.contains(event.relatedTarget)) return;
    setDragging(false);
  });
  zone.addEventListener("drop", (event) => onHtmlDrop(event, null));
}

export function bindGroupButton(button) {
  if (!button) return;
  const groupId = button.getAttribute("data-group-id");
  const hover = (event) => {
    event.preventDefault();
    state.hoveredGroupId = groupId;
    button.classList.add("drop-target");
    setDragging(true);
  };
  button.addEventListener("dragenter", hover);
  button.addEventListener("dragover", (event) => {
    hover(event);
    if (event.dataTransfer) event.dataTransfer.dropEffect = "move";
  });
  button.addEventListener("dragleave", () => button.classList.remove("drop-target"));
  button.addEventListener("drop", (event) => {
    event.preventDefault();
    event.stopPropagation();
    button.classList.remove("drop-target");
    setDragging(false);
    const itemId = event.dataTransfer?.getData(ITEM_ID_TYPE);
    if (itemId) {
      moveItemToGroup(itemId, groupId);
      return;
    }
    const group = groupById(groupId);
    if (group) state.config.activeGroupId = group.id;
    onHtmlDrop(event, group ?? null);
  });
}

// ---- Moving a card by dragging ----

export function isClickSuppressed(itemId) {
  return itemId != null && itemId === state.lastDraggedItemId && Date.now() < state.clickSuppressUntil;
}

// The card comes from the caller when the press was heard above it (the app root).
export function startItemDrag(event, itemId, cardElement = event.currentTarget) {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest(".item-actions")) return;
  const found = findItem(itemId);
  if (!found) return;
  const card = cardElement instanceof Element ? cardElement : event.target?.closest?.(".item");
  state.itemDrag = {
    itemId,
    sourceGroupId: found.group.id,
    label: found.item.label,
    startX: event.clientX,
    startY: event.clientY,
    started: false,
    card,
  };
  try {
    card?.setPointerCapture(event.pointerId);
  } catch {
    // Capture is a nicety: the window-level listeners see the moves anyway.
  }
}

export function groupButtonAt(x, y) {
  const element = document.elementFromPoint(x, y);
  return element instanceof Element ? element.closest("[data-group-id]") : null;
}

export function showDragGhost(label) {
  let ghost = document.getElementById("internalDragGhost");
  if (!ghost) {
    ghost = document.createElement("div");
    ghost.id = "internalDragGhost";
    ghost.className = "internal-drag-ghost";
    document.body.appendChild(ghost);
  }
  ghost.textContent = textOf(label) || "Move item";
}

export function moveDragGhost(x, y) {
  const ghost = document.getElementById("internalDragGhost");
  if (ghost) ghost.style.transform = `translate(${x + 12}px, ${y + 12}px)`;
}

function clearDropTargets() {
  for (const element of document.querySelectorAll(".drop-target")) element.classList.remove("drop-target");
}

export function highlightDropTarget(x, y) {
  clearDropTargets();
  const button = groupButtonAt(x, y);
  if (!button) {
    setStatus("Drag item onto a category in the left pane, then release.");
    return;
  }
  state.hoveredGroupId = button.getAttribute("data-group-id");
  button.classList.add("drop-target");
  const name = button.querySelector(".group-name")?.textContent ?? "";
  setStatus(`Release to move item to ${name ? name : "that category"}.`);
}

export function clearDragVisuals() {
  clearDropTargets();
  for (const card of document.querySelectorAll(".internal-dragging")) card.classList.remove("internal-dragging");
  document.getElementById("internalDragGhost")?.remove();
  appRoot()?.classList.remove("dragging", "internal-drag-active");
}

function buttonOfGroupId(groupId) {
  if (!groupId) return null;
  for (const button of document.querySelectorAll("[data-group-id]")) {
    if (button.getAttribute("data-group-id") === String(groupId)) return button;
  }
  return null;
}

export function finishItemDrag(event) {
  const drag = state.itemDrag;
  if (!drag) return;
  state.itemDrag = null;
  if (!drag.started) {
    clearDragVisuals();
    return;
  }
  state.lastDraggedItemId = drag.itemId;
  state.clickSuppressUntil = Date.now() + CLICK_SUPPRESS_MS;
  event.preventDefault();
  event.stopPropagation();

  const button = groupButtonAt(event.clientX, event.clientY) ?? buttonOfGroupId(state.hoveredGroupId);
  const targetId = button?.getAttribute("data-group-id") ?? null;
  clearDragVisuals();
  if (!targetId) {
    setStatus("Move cancelled. Drop/release over a category in the left pane.");
  } else if (targetId === drag.sourceGroupId) {
    setStatus("Item is already in that category.");
  } else {
    moveItemToGroup(drag.itemId, targetId);
  }
}

export function cancelItemDrag() {
  state.itemDrag = null;
  clearDragVisuals();
}

function onPointerMove(event) {
  state.lastPointer = { x: event.clientX, y: event.clientY };
  const over = event.target instanceof Element ? event.target.closest("[data-group-id]") : null;
  if (over) state.hoveredGroupId = over.getAttribute("data-group-id");

  const drag = state.itemDrag;
  if (!drag) return;
  if (!drag.started) {
    const far =
      Math.abs(event.clientX - drag.startX) > DRAG_THRESHOLD_PX ||
      Math.abs(event.clientY - drag.startY) > DRAG_THRESHOLD_PX;
    if (!far) return;
    drag.started = true;
    drag.card?.classList.add("internal-dragging");
    appRoot()?.classList.add("dragging", "internal-drag-active");
    showDragGhost(drag.label);
  }
  event.preventDefault();
  moveDragGhost(event.clientX, event.clientY);
  highlightDropTarget(event.clientX, event.clientY);
}

let pointerListenersInstalled = false;

// Once for the page's life, however often it renders.
export function installPointerListeners() {
  if (pointerListenersInstalled) return;
  pointerListenersInstalled = true;
  window.addEventListener("pointermove", onPointerMove, { passive: false });
  window.addEventListener("pointerup", finishItemDrag, { passive: false });
  window.addEventListener("pointercancel", cancelItemDrag, { passive: true });
}

// ---- The top bar's window drag ----

export function onDragBarPress(event) {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest("button, input, select, textarea")) return;
  // The press's own default (focus, text selection) belongs to its mousedown. Cancelling the
  // pointerdown would also swallow that mousedown, and with it the drag-region script's double
  // press.
  if (event.type !== "pointerdown") event.preventDefault();
  currentWindow()
    .startDragging()
    .catch(() => invoke("start_window_drag"))
    .catch((error) => setStatus(`Window drag failed: ${error}`));
}

// ---- Window-level guards ----

let guardsInstalled = false;

export function installWindowGuards() {
  if (guardsInstalled) return;
  guardsInstalled = true;
  window.addEventListener(
    "dragover",
    (event) => {
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = "move";
    },
    { passive: false },
  );
  window.addEventListener(
    "drop",
    (event) => {
      const zone = document.getElementById("dropZone");
      if (zone && event.target instanceof Node && zone.contains(event.target)) return;
      event.preventDefault();
    },
    { passive: false },
  );
}
