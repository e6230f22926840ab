// Prints "X Y" of the centre of a category button of the built page, laid out at the main
// window's size, so the desktop tests know where to click or release a drag. The page runs here
// without a native side, so it shows the built-in categories. One line per target: a category id,
// or a CSS selector (beginning with "#", "." or "[").
//   node measure.mjs FRONTEND_DIR DIST_DIR WIDTH HEIGHT TARGET...
// (playwright-core is taken from FRONTEND_DIR/node_modules).
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { join, normalize, extname } from "node:path";
import { createRequire } from "node:module";

const [frontend, dist, width, height, ...targets] = process.argv.slice(2);
const { chromium } = createRequire(join(frontend, "package.json"))("playwright-core");
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

const server = createServer(async (request, response) => {
  let path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
  if (path === "/") path = "/index.html";
  try {
    const body = await readFile(join(dist, path));
    response.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" });
    response.end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run"],
});
try {
  const page = await browser.newPage({ viewport: { width: Number(width), height: Number(height) } });
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  for (const target of targets) {
    const button = page.locator(/^[#.[]/.test(target) ? target : `[data-group-id="${target}"]`).first();
    await button.waitFor();
    const box = await button.boundingBox();
    console.log(`${Math.round(box.x + box.width / 2)} ${Math.round(box.y + box.height / 2)}`);
  }
} finally {
  await browser.close();
  server.close();
}
