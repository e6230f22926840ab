// The window's whole content: built as markup from the state, put in place at once, then bound.
import { invoke, DRAG_REGION_ATTRIBUTE } from "./bridge.js";
import { escapeHtml, textOf, underStorageTest, itemIcon, appVersion, storeUrl, supportEmail, VIEW_MODES } from "./rules.js";
import { logoDataUrl } from "./logo.js";
import { state, activeGroup, findItem, persistConfig, installRedraw, statusTooltip, storageSetting } from "./config.js";
import {
  addGroup,
  renameGroup,
  deleteGroup,
  addItem,
  quickAdd,
  renameItem,
  revealItem,
  exportCopy,
  moveOut,
  promptMoveToGroup,
  removeItem,
  openItem,
  showConfigFolder,
  showStorageFolder,
  toggleAlwaysOnTop,
} from "./actions.js";
import { syncStorage, browseStorageDir, saveSettings, useDefaultStorageDir } from "./storage.js";
import {
  onDragBarPress,
  startItemDrag,
  installPointerListeners,
  bindDropZone,
  bindGroupButton,
  isClickSuppressed,
} from "./dragdrop.js";

const VIEW_LABELS = { details: "All Details", compact: "Compact", icon: "Icon & Name" };
const SELECTED_STATUS = "Selected. Double-click to open/run, or right-click for actions.";
const CARD_HINT = "Single-click selects. Double-click opens/runs.";

const drag = `${DRAG_REGION_ATTRIBUTE}=""`;

export { escapeHtml };

export function viewModeLabel() {
  return VIEW_LABELS[state.config.settings.viewMode] ?? VIEW_LABELS.details;
}

export async function cycleViewMode() {
  const settings = state.config.settings;
  const index = VIEW_MODES.indexOf(settings.viewMode);
  settings.viewMode = index < 0 ? "details" : VIEW_MODES[(index + 1) % VIEW_MODES.length];
  await persistConfig();
  render();
}

const BADGE = '<span class="badge">stored</span>';

// One card. A render builds thousands, so what is the same for all of them (the selection, the
// storage folder's test) comes in from the caller, and no white space goes between the elements:
// it would only add text nodes that nothing shows.
function cardHtml(item, selectedItemId, underStorage) {
  const id = escapeHtml(item.id);
  const target = escapeHtml(item.target);
  const selected = item.id === selectedItemId ? " selected" : "";
  const badge = item.stored === true || underStorage(item.target) ? BADGE : "";
  return `<article class="item${selected}" data-item-id="${id}" title="${target}"><button class="item-main" data-item-open-id="${id}" title="${CARD_HINT}"><div class="item-icon">${escapeHtml(itemIcon(item.type, item.target ?? ""))}</div><div class="item-text"><strong>${escapeHtml(item.label)} ${badge}</strong><small>${target}</small></div></button><div class="item-actions"><button data-rename-id="${id}">Rename</button><button data-reveal-id="${id}">Show</button><button data-export-id="${id}">Export</button><button data-putback-id="${id}">Out</button><button data-move-id="${id}">Move</button><button class="danger-soft" data-remove-id="${id}">Remove</button></div></article>`;
}

function cardsHtml(items) {
  const selectedItemId = state.selectedItemId;
  const underStorage = underStorageTest(storageSetting());
  let html = "";
  for (const item of items) html += cardHtml(item, selectedItemId, underStorage);
  return html;
}

export function settingsPanelHtml() {
  const storageDir = storageSetting();
  return `<section class="settings-panel">
<div><strong>Dedicated storage area</strong><p>Dropped files/folders are automatically moved into a subfolder for the category you drop onto.</p></div>
<div class="settings-grid">
<input id="storageDirInput" value="${escapeHtml(storageDir)}" placeholder="C:\\Users\\You\\Documents\\Parvela_Storage">
<button id="browseStorageBtn">Browse</button>
<button id="saveSettingsBtn">Save Settings</button>
<button id="defaultStorageBtn">Default</button>
<button id="syncStorageBtn">Sync Storage</button>
<button id="configBtn">Config Folder</button>
</div>
<div class="check-row">Drag/drop always moves local files/folders into storage. Manual adds can still link or move.</div>
</section>`;
}

export function aboutPanelHtml() {
  return `<section class="about-panel">
<div class="about-brand"><img src="${logoDataUrl}" alt="Parvela"><div><strong>Parvela</strong><p>Desktop cleanup dock \u2022 Version ${escapeHtml(appVersion)}</p></div></div>
<p class="about-copy">Organize desktop files, folders, apps, and web shortcuts into storage-backed categories.</p>
<div class="about-actions">
<button id="aboutStoreBtn">Brissom Store</button>
<button id="aboutSupportBtn">Email Support</button>
<button id="aboutCloseBtn">Close</button>
</div>
<div class="about-links"><span>${escapeHtml(storeUrl)}</span><span>${escapeHtml(supportEmail)}</span></div>
</section>`;
}

function groupButtonHtml(group) {
  const active = group.id === state.config.activeGroupId ? " active" : "";
  const count = Array.isArray(group.items) ? group.items.length : 0;
  return `<button class="group${active}" data-group-id="${escapeHtml(group.id)}"><span class="group-name">${escapeHtml(group.name)}</span><small>drop here</small><span class="count">${count}</span></button>`;
}

export function filteredItems(group) {
  const query = state.searchText.trim().toLowerCase();
  const items = group?.items ?? [];
  if (query === "") return items;
  // The same text of a label or target that its card shows, whatever JSON value it is.
  const has = (value) => textOf(value).toLowerCase().includes(query);
  return items.filter((item) => has(item.label) || has(item.target));
}

function windowHtml() {
  const config = state.config;
  const settings = config.settings;
  const group = activeGroup();
  const items = filteredItems(group);
  const cards = items.length
    ? cardsHtml(items)
    : '<div class="empty">Nothing in this group yet.<br>Drag desktop files/folders here, or use the buttons above.</div>';
  const storageDir = storageSetting();
  const active = (flag) => (flag ? ' class="active"' : "");
  return `<div id="dropZone" class="shell view-${escapeHtml(settings.viewMode)}">
<header id="dragBar" class="topbar" ${drag}>
<div class="brand" ${drag}><div class="logo" ${drag}><img src="${logoDataUrl}" alt="Parvela"></div><div ${drag}><div class="title" ${drag}>Parvela</div><div class="subtitle" ${drag}>Desktop cleanup dock</div></div></div>
<div class="window-actions"><button id="minimizeBtn" title="Hide to tray">\u2014</button><button id="closeBtn" title="Hide to tray">\u00D7</button></div>
</header>
<main class="content">
<aside class="groups">
<div class="groups-title">Categories</div>
<div class="group-list">${config.groups.map(groupButtonHtml).join("")}</div>
<div class="group-tools"><button id="addGroupBtn">+ Group</button><button id="renameGroupBtn">Rename</button><button id="deleteGroupBtn" class="danger-soft">Delete</button></div>
<div class="left-bottom-tools"><button id="settingsBtn"${active(settings.showSettings)}>\u2699 Settings</button><button id="aboutBtn"${active(settings.showAbout)}>\u24D8 About</button></div>
</aside>
<section class="panel">
<section class="toolbar">
<button id="addFileBtn">+ File</button><button id="addFolderBtn">+ Folder</button><button id="addUrlBtn">+ URL</button><button id="addSpecialBtn">+ Special</button>
<input id="quickAddInput" class="quick-add" placeholder="Paste URL or path..." value="${escapeHtml(state.quickAddText)}">
<button id="quickAddBtn">Add</button><button id="storageBtn">Storage</button><button id="syncTopBtn">Sync</button>
<span class="spacer"></span>
<button id="viewBtn">${escapeHtml(viewModeLabel())}</button><button id="topBtn"${active(settings.alwaysOnTop)}>Top</button>
</section>
${settings.showSettings ? settingsPanelHtml() : ""}${settings.showAbout ? aboutPanelHtml() : ""}
<div class="panel-head"><div><h1>${escapeHtml(group?.name)}</h1><p>Single-click selects. Double-click opens/runs. Drop files/folders onto a category to move them into storage.</p></div>
<input id="searchBox" placeholder="Search Parvela..." value="${escapeHtml(state.searchText)}"></div>
<div class="items">${cards}</div>
</section>
</main>
<footer class="status"><span id="statusText" title="${escapeHtml(statusTooltip())}">${escapeHtml(state.statusLine)}</span><span class="storage-line">Storage: ${storageDir ? escapeHtml(storageDir) : "Not set"}</span></footer>
</div>`;
}

// The two scrolled lists keep their offsets across the rebuild, so what was under the pointer is
// still there (a shorter list clamps to its end). A category switch shows another list of items,
// which starts at its top.
let shownGroupId;

function scrollOffsets(sameItems) {
  const top = (selector) => state.appRoot.querySelector(selector)?.scrollTop ?? 0;
  return { groups: top(".group-list"), items: sameItems ? top(".items") : 0 };
}

function restoreScrollOffsets({ groups, items }) {
  const list = state.appRoot.querySelector(".group-list");
  if (list && groups) list.scrollTop = groups;
  const grid = state.appRoot.querySelector(".items");
  if (grid && items) grid.scrollTop = items;
}

export function render() {
  state.appRoot ??= document.getElementById("app");
  const groupId = activeGroup()?.id;
  const offsets = scrollOffsets(groupId === shownGroupId);
  state.appRoot.innerHTML = windowHtml();
  shownGroupId = groupId;
  restoreScrollOffsets(offsets);
  bindHandlers();
}

installRedraw(render);

let pointerListenersInstalled = false;

function on(id, event, handler) {
  const element = document.getElementById(id);
  if (element) element.addEventListener(event, handler);
  return element;
}

function each(selector, bind) {
  for (const element of state.appRoot.querySelectorAll(selector)) bind(element);
}

// A click on the card that just ended a card drag is swallowed whole.
function swallowed(event, itemId) {
  if (!isClickSuppressed(itemId)) return false;
  event.preventDefault();
  event.stopPropagation();
  return true;
}

function selectItem(itemId) {
  state.selectedItemId = itemId;
  state.statusLine = SELECTED_STATUS;
  render();
}

function openById(itemId) {
  const found = findItem(itemId);
  if (found) openItem(found.item);
}

// Saves, then redraws; a failed save keeps the change in memory and shows nothing.
async function saveAndRender() {
  try {
    await persistConfig();
  } catch {
    return;
  }
  render();
}

function toggleSettings() {
  const settings = state.config.settings;
  settings.showSettings = !settings.showSettings;
  if (settings.showSettings) settings.showAbout = false;
  return saveAndRender();
}

function toggleAbout() {
  const settings = state.config.settings;
  settings.showAbout = !settings.showAbout;
  if (settings.showAbout) settings.showSettings = false;
  return saveAndRender();
}

function closeAbout() {
  state.config.settings.showAbout = false;
  return saveAndRender();
}

function hideWindow() {
  invoke("hide_window").catch(() => {});
}

function onSearchInput(event) {
  const box = event.target;
  const start = box.selectionStart;
  const end = box.selectionEnd;
  const direction = box.selectionDirection ?? "none";
  state.searchText = box.value;
  render();
  const fresh = document.getElementById("searchBox");
  if (!fresh) return;
  fresh.focus();
  if (start !== null && end !== null) fresh.setSelectionRange(start, end, direction);
}

// The cards' clicks, presses and drag starts are taken on the app root, which no render replaces,
// and bound once: per card they were a dozen listeners, tens of thousands in a large category at
// every redraw. Each handler finds its element from the event's target and does what that
// element's own handler would do, stopping the event where that one stopped it. Nothing between a
// card and the root listens to these events, so the order seen by every other listener stays as
// it was. The double-click stays on each card: the browser sends it to the card that took the
// first click, which that click's redraw has already taken out of the page.
let cardEventsRoot = null;

// The element an event happened on (a dragged text selection reports its text node).
function eventElement(event) {
  const node = event.target;
  return node instanceof Element ? node : (node?.parentElement ?? null);
}

function closestCard(event) {
  return eventElement(event)?.closest("[data-item-id]") ?? null;
}

function onCardClick(event) {
  const card = closestCard(event);
  if (!card) return;
  const element = eventElement(event);
  for (const [attribute, action] of ITEM_ACTIONS) {
    const button = element.closest(`[${attribute}]`);
    if (button) {
      event.stopPropagation();
      action(button.getAttribute(attribute));
      return;
    }
  }
  const main = element.closest("[data-item-open-id]");
  if (main) {
    const itemId = main.getAttribute("data-item-open-id");
    if (swallowed(event, itemId)) return;
    event.stopPropagation();
    selectItem(itemId);
    return;
  }
  const itemId = card.getAttribute("data-item-id");
  if (swallowed(event, itemId)) return;
  if (element.closest(".item-actions")) return;
  selectItem(itemId);
}

function onCardDblclick(event) {
  const card = closestCard(event);
  if (!card) return;
  const element = eventElement(event);
  const main = element.closest("[data-item-open-id]");
  if (!main && element.closest(".item-actions")) return;
  const itemId = main ? main.getAttribute("data-item-open-id") : card.getAttribute("data-item-id");
  if (swallowed(event, itemId)) return;
  event.preventDefault();
  event.stopPropagation();
  openById(itemId);
}

function bindCardEvents(root) {
  root.addEventListener("click", onCardClick);
  root.addEventListener("dragstart", (event) => {
    if (closestCard(event)) event.preventDefault();
  });
  root.addEventListener("pointerdown", (event) => {
    const card = closestCard(event);
    if (card) startItemDrag(event, card.getAttribute("data-item-id"), card);
  });
}

const ITEM_ACTIONS = [
  ["data-rename-id", renameItem],
  ["data-reveal-id", revealItem],
  ["data-export-id", exportCopy],
  ["data-putback-id", moveOut],
  ["data-move-id", promptMoveToGroup],
  ["data-remove-id", removeItem],
];

export function bindHandlers() {
  if (!pointerListenersInstalled) {
    pointerListenersInstalled = true;
    installPointerListeners();
  }

  const dragBar = document.getElementById("dragBar");
  if (dragBar) {
    dragBar.addEventListener("pointerdown", onDragBarPress, true);
    dragBar.addEventListener("mousedown", onDragBarPress, true);
  }
  on("minimizeBtn", "click", hideWindow);
  on("closeBtn", "click", hideWindow);

  each("[data-group-id]", (button) => {
    const groupId = button.getAttribute("data-group-id");
    button.addEventListener("click", () => {
      state.config.activeGroupId = groupId;
      state.selectedItemId = null;
      saveAndRender();
    });
    button.addEventListener("dblclick", () => renameGroup(groupId));
    bindGroupButton(button);
  });

  on("addGroupBtn", "click", () => addGroup());
  on("renameGroupBtn", "click", () => renameGroup(activeGroup()?.id));
  on("deleteGroupBtn", "click", () => deleteGroup(activeGroup()?.id));
  on("settingsBtn", "click", toggleSettings);
  on("aboutBtn", "click", toggleAbout);

  on("addFileBtn", "click", () => addItem("file"));
  on("addFolderBtn", "click", () => addItem("folder"));
  on("addUrlBtn", "click", () => addItem("url"));
  on("addSpecialBtn", "click", () => addItem("special"));
  on("quickAddInput", "input", (event) => {
    state.quickAddText = event.target.value;
  });
  on("quickAddInput", "keydown", (event) => {
    if (event.key === "Enter") quickAdd();
  });
  on("quickAddBtn", "click", () => quickAdd());
  on("storageBtn", "click", () => showStorageFolder());
  on("syncTopBtn", "click", () => syncStorage(true));
  on("viewBtn", "click", () => cycleViewMode().catch(() => {}));
  on("topBtn", "click", () => toggleAlwaysOnTop());

  on("browseStorageBtn", "click", () => browseStorageDir());
  on("saveSettingsBtn", "click", () => saveSettings());
  on("defaultStorageBtn", "click", () => useDefaultStorageDir());
  on("syncStorageBtn", "click", () => syncStorage(true));
  on("configBtn", "click", () => showConfigFolder());
  on("aboutStoreBtn", "click", () => openItem({ target: storeUrl }));
  on("aboutSupportBtn", "click", () => openItem({ target: `mailto:${supportEmail}` }));
  on("aboutCloseBtn", "click", closeAbout);
  on("searchBox", "input", onSearchInput);

  if (state.appRoot && cardEventsRoot !== state.appRoot) {
    cardEventsRoot = state.appRoot;
    bindCardEvents(cardEventsRoot);
  }
  each("[data-item-id]", (card) => card.addEventListener("dblclick", onCardDblclick));

  const dropZone = document.getElementById("dropZone");
  if (dropZone) bindDropZone(dropZone);
}
