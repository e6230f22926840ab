// The page's start, each step waiting for the one before.
import "./style.css";
import { initConfig, applySavedAlwaysOnTop } from "./config.js";
import { render } from "./views.js";
import { itemContextMenu } from "./actions.js";
import { syncStorage } from "./storage.js";
import { installWindowGuards, hookNativeDrops } from "./dragdrop.js";

installWindowGuards();
window.addEventListener("contextmenu", itemContextMenu);

await initConfig();
render();
await applySavedAlwaysOnTop();
await syncStorage(false);
await hookNativeDrops();
