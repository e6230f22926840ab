// Category and item operations started by the user.
import { state, persistConfig, setStatus, findItem, activeGroup } from "./config.js";
import { render } from "./views.js";
import { invoke } from "./bridge.js";

export async function addGroup() {}
export async function renameGroup(groupId) {}
export async function deleteGroup(groupId) {}
export async function addItem(kind = "file") {}
export async function quickAdd() {}
export async function pickAndAdd(kind = "file") {}
export async function promptSpecialItem() {}
export async function addSpecialItem(label, target, type = "shell") {}
export async function moveIntoStorage(path, group = activeGroup()) {}
export async function moveItemToGroup(itemId, groupId) {}
export async function promptMoveToGroup(itemId) {}
export async function renameItem(itemId) {}
export async function editTarget(itemId) {}
export async function revealItem(itemId) {}
export async function removeItem(itemId) {}
export async function openItem(item) {}
export async function showConfigFolder() {}
export async function showStorageFolder() {}
export async function promptDestination(title = "place") {}
export async function exportCopy(itemId, mode = "ask") {}
export async function moveOut(itemId, mode = "ask") {}
export async function toggleAlwaysOnTop() {}
export function itemContextMenu(event) {}
