// Drops from outside, card drags, window drag and the window-level guards.
import { state, activeGroup, setStatus, persistConfig, findItem } from "./config.js";
import { render } from "./views.js";
import { moveIntoStorage, moveItemToGroup } from "./actions.js";

export async function hookNativeDrops() {}
export function trackNativeDrag(report) {}
export function handleDropReport(report) {}
export function dedupeDrop(paths) {}
export function groupOfElement(element) {}
export function groupAtDropPosition(position) {}
export async function addDroppedPaths(paths, group) {}
export function onHtmlDrop(event, group) {}
export function startItemDrag(event, itemId) {}
export function finishItemDrag(event) {}
export function cancelItemDrag() {}
export function groupButtonAt(x, y) {}
export function showDragGhost(label) {}
export function moveDragGhost(x, y) {}
export function highlightDropTarget(x, y) {}
export function clearDragVisuals() {}
export function onDragBarPress(event) {}
export function installWindowGuards() {}
export function installPointerListeners() {}
export function bindDropZone(element) {}
export function bindGroupButton(button) {}
export function isClickSuppressed(itemId) {}
