// Input-to-frame timing inside the page, loaded by both the Chromium and the WebKitGTK benchmark
// (a plain script, evaluated in the page). An input's work ends in the first task after the frame
// that follows the window's next rebuild: a MutationObserver on #app sees render replace its
// children, a requestAnimationFrame callback runs in the next frame, and a task queued from that
// callback runs once the frame's style, layout and paint are done. A category switch rebuilds only
// after its save, so timing to the rebuild (not to the first frame after the input) counts it.
(() => {
  // Every query keeps every card (all labels hold "report"): the worst case for a keystroke.
  const QUERIES = ["r", "re", "rep", "repo", "repor", "report", "repor", "repo", "rep", "re", "r", ""];
  const KEYS = ["r", "e", "p", "o", "r", "t", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"];
  let armed = null;

  function nextRebuiltFrame() {
    const root = document.getElementById("app");
    return new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
      });
      observer.observe(root, { childList: true });
    });
  }

  // The element an operation's round acts on. Card clicks move over the first four cards, so two
  // rounds in a row never make a double-click; a switch goes to the category not shown.
  function target(op, round) {
    if (op === "select") return document.querySelectorAll("[data-item-open-id]")[round % 4];
    if (op === "switch") return document.querySelector(".group-list .group:not(.active)");
    if (op === "keystroke") return document.getElementById("searchBox");
    throw new Error(`unknown operation ${op}`);
  }

  function centre(element) {
    const box = element.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  }

  window.__parvelaFrames = {
    cards: () => document.querySelectorAll(".items .item").length,
    key: (round) => KEYS[round % KEYS.length],
    centre: (op, round) => centre(target(op, round)),

    // The input made in the page: a dispatched click or input event; milliseconds to the frame.
    async dispatched(op, round) {
      const element = target(op, round);
      const done = nextRebuiltFrame();
      const start = performance.now();
      if (op === "keystroke") {
        element.value = QUERIES[round % QUERIES.length];
        element.dispatchEvent(new Event("input", { bubbles: true }));
      } else {
        element.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, view: window }));
      }
      return (await done) - start;
    },

    // Real input comes from outside the page: arm before sending it, then wait for the frame.
    // Times are wall-clock milliseconds (time origin + now), comparable with the sender's clock.
    arm(op) {
      const type = op === "keystroke" ? "input" : "click";
      const seen = { event: null };
      window.addEventListener(type, () => (seen.event = performance.now()), { capture: true, once: true });
      armed = nextRebuiltFrame().then((end) => ({
        event: seen.event === null ? null : performance.timeOrigin + seen.event,
        frame: performance.timeOrigin + end,
      }));
    },
    async settled() {
      const result = await armed;
      armed = null;
      return result;
    },
  };
})();
