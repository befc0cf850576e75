// Timing helpers the front-end benchmarks put into the page: the end of the next frame (its
// animation callbacks, then style, layout and paint, then a task), HTML escaping, and the plain
// DOM loop that the views are measured beside (markup set at once in the list column, timed to
// the end of the next frame).
// In the page itself (the real window's scripts take it as source).
export function pageTimingInPage() {
  window.nextFrameDone = () =>
    new Promise((r) =>
      requestAnimationFrame(() => {
        const c = new MessageChannel();
        c.port1.onmessage = () => r();
        c.port2.postMessage(0);
      }),
    );
  window.esc = (t) => String(t).replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);
  window.timePlainLoop = async (className, markup) => {
    const host = document.createElement('div');
    host.className = className;
    document.querySelector('.list-col').append(host);
    const t0 = performance.now();
    host.innerHTML = markup();
    await window.nextFrameDone();
    const t = performance.now() - t0;
    host.remove();
    return t;
  };
}

export function installPageTiming(page) {
  return page.evaluate(pageTimingInPage);
}
