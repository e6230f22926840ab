import { defineConfig } from "vite";

// The host embeds dist/index.html and the hashed files under /assets/. Build from outside with
// `vite build --outDir <dir>` (the CMake target does) or into ./dist by default.
export default defineConfig({
  root: import.meta.dirname,
  base: "/",
  publicDir: false,
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    // The logo travels as a data address inside the script; nothing else is inlined or split.
    assetsInlineLimit: 0,
    modulePreload: false,
    target: "es2022",
  },
});
